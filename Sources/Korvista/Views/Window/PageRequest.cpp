/*
 * Holds one page request in two parts that are used up separately: the page to show, and the
 * target whose tab and focus are taken once. The tab last shown by a page is kept apart from both.
 */
#include "Korvista/Views/Window/PageRequest.hpp"

#include "Korvista/App/MainThread.hpp"

namespace korvista {

void PageRequest::set(std::optional<std::string> page) {
    KORVISTA_ASSERT_MAIN_THREAD();
    if (!page) {
        if (!page_) return;
        // The target stays, so the page can still take its tab and focus after the page part is
        // cleared.
        page_.reset();
        emit changed();
        return;
    }
    set(Target{*page, std::nullopt, std::nullopt, std::nullopt});
}

void PageRequest::set(Target target) {
    KORVISTA_ASSERT_MAIN_THREAD();
    if (page_ == target.page && target_ == target) return;
    page_ = target.page;
    // A later request replaces the focus of an earlier one that its page never took.
    target_ = std::move(target);
    emit changed();
}

std::optional<PageRequest::Target> PageRequest::take(const std::string& page) {
    if (!target_ || target_->page != page) return std::nullopt;
    auto target = std::move(target_);
    // A moved-from optional still holds a value, so without this a second take could match again.
    target_.reset();
    return target;
}

void PageRequest::showing(const std::string& page, std::string tab) {
    tabs_[page] = std::move(tab);
}

std::optional<std::string> PageRequest::lastTab(const std::string& page) const {
    if (const auto it = tabs_.find(page); it != tabs_.end()) return it->second;
    return std::nullopt;
}

}  // namespace korvista
