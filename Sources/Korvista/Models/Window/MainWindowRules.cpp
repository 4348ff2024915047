/*
 * Keeps the selected page and the key saved for it in step: requests, notifications and clicks all
 * end in select, which writes both. Also words the status line.
 */
#include "Korvista/Models/Window/MainWindowRules.hpp"

#include "Korvista/Models/Components/Metric.hpp"
#include "KorvistaCore/Format/Format.hpp"

namespace korvista::MainWindowRules {

bool PageSelection::appear(std::string_view startPage, std::string_view stored,
                           const std::optional<std::string>& requested) {
    // The start or saved page is selected before the request is looked at, so an absent request
    // leaves it standing.
    select(SidebarItem::from(startPage.empty() ? stored : startPage));
    return request(requested);
}

bool PageSelection::request(const std::optional<std::string>& requested) {
    if (!requested) return false;
    select(SidebarItem::from(*requested));
    return true;
}

void PageSelection::notification(const std::optional<std::string>& object) {
    if (object) select(SidebarItem::from(*object));
}

void PageSelection::select(const std::optional<SidebarItem>& item) {
    selection_ = item;
    // No selection is stored as "overview", the same page current() gives for it.
    stored_ = item ? item->key() : "overview";
}

std::string statusLine(std::int64_t processCount, double uptime, bool measured) {
    if (!measured) return measuringText;
    return Format::counted(processCount, "process", "processes") + " \u00b7 up " + Format::duration(uptime);
}

}  // namespace korvista::MainWindowRules
