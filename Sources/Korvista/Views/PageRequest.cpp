/*
 * Stores a request before announcing it, so slots read the new page; setting "storage" twice
 * signals once unless the request is cleared in between.
 */
#include "Korvista/Views/PageRequest.hpp"

#include "Korvista/App/MainThread.hpp"

namespace korvista {

void PageRequest::set(std::optional<std::string> page) {
    KORVISTA_ASSERT_MAIN_THREAD();
    if (page == page_) return;
    page_ = std::move(page);
    emit changed();
}

}  // namespace korvista
