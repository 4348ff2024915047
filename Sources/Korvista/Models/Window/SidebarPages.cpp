/*
 * Holds the fixed table of pages and answers from it: keys, titles, lookups by key, the pages that
 * may be hidden and the rows of each section. The order of the table is the order of the rows, and
 * lookups that find nothing end at the overview. Badges do not use the table; they are worked out
 * from the inputs passed in with each call.
 */
#include "Korvista/Models/Window/SidebarPages.hpp"

#include <algorithm>

#include "KorvistaCore/Format/Format.hpp"

namespace korvista {

const std::vector<SidebarItem::Page>& SidebarItem::pages() {
    // Built on the first call and kept until the program ends, so references to it stay valid; C++
    // makes this initialisation safe across threads.
    static const std::vector<Page> table = [] {
        using C = SidebarItem::Case;
        const auto page = [](SidebarItem item, std::string key, std::string title, std::string icon,
                             std::string section) {
            return Page{item, std::move(key), std::move(title), std::move(icon), std::move(section)};
        };
        // The key depends on the text of toString(m). Changing that text would make a saved key
        // unknown, and from() would then answer with the overview.
        const auto metric = [&](Metric m, std::string icon) {
            return page(ofMetric(m), "metric:" + std::string(toString(m)), korvista::title(m),
                        std::move(icon), "Resources");
        };
        return std::vector<Page>{
            page(of(C::overview), "overview", "Overview", "square.grid.2x2", ""),
            metric(Metric::cpu, "cpu"),
            metric(Metric::memory, "memorychip"),
            metric(Metric::gpu, "square.stack.3d.up"),
            metric(Metric::disk, "internaldrive"),
            page(of(C::storage), "storage", "Storage", "chart.pie", "Resources"),
            metric(Metric::network, "network"),
            metric(Metric::energy, "bolt"),
            page(of(C::battery), "battery", "Battery", "battery.75percent", "Resources"),
            page(of(C::sensors), "sensors", "Temperatures", "thermometer.medium", "Resources"),
            page(of(C::projects), "projects", "Projects", "hammer", "Tools"),
            page(of(C::connections), "connections", "Connections", "point.3.connected.trianglepath.dotted",
                 "Tools"),
            page(of(C::otherMacs), "otherMacs", "Other Computers", "desktopcomputer", "Tools"),
            page(of(C::history), "history", "History", "clock.arrow.circlepath", "Tools"),
            page(of(C::sessions), "sessions", "Sessions", "record.circle", "Tools"),
            page(of(C::weekly), "weekly", "Weekly Report", "calendar", "Tools"),
            page(of(C::alerts), "alerts", "Alerts", "bell", "Tools"),
            page(of(C::automations), "automations", "Automations", "wand.and.stars", "Tools"),
            page(of(C::sound), "sound", "Sound", "speaker.wave.2", "Tools"),
            page(of(C::diagnosis), "diagnosis", "Why Is It Slow?", "stethoscope", "Maintenance"),
            page(of(C::sleep), "sleep", "Sleep & Battery Drain", "moon.zzz", "Maintenance"),
            page(of(C::startup), "startup", "Startup Items", "power", "Maintenance"),
        };
    }();
    return table;
}

std::string SidebarItem::key() const {
    for (const auto& page : pages())
        if (page.item == *this) return page.key;
    return "overview";
}

std::string SidebarItem::title() const {
    for (const auto& page : pages())
        if (page.item == *this) return page.title;
    return "Overview";
}

SidebarItem SidebarItem::from(std::string_view key) {
    for (const auto& page : pages())
        if (page.key == key) return page.item;
    return of(Case::overview);
}

std::vector<std::pair<std::string, std::string>> SidebarItem::customizable() {
    std::vector<std::pair<std::string, std::string>> out;
    const auto& table = pages();
    // Starts at 1 because row 0 is the overview. Another page moved to the top of the table would
    // drop out of this list.
    for (std::size_t i = 1; i < table.size(); ++i) out.emplace_back(table[i].key, table[i].title);
    return out;
}

namespace SidebarPages {

// These names must match the section texts in the table exactly, since visiblePages compares them
// as strings. The empty name selects the overview's row.
const std::vector<std::string>& sections() {
    static const std::vector<std::string> names{"", "Resources", "Tools", "Maintenance"};
    return names;
}

std::vector<std::string> splitKeys(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The bound includes text.size() so that a trailing comma ends in one last empty piece, which
    // is dropped. For "a,,b" the pieces are 0 to 1 ("a"), the empty one at 2, and 3 to 4 ("b").
    while (start <= text.size()) {
        const auto comma = text.find(',', start);
        const auto end = comma == std::string_view::npos ? text.size() : comma;
        if (end > start) out.emplace_back(text.substr(start, end - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

std::vector<SidebarItem::Page> visiblePages(std::string_view section, std::string_view hiddenPages,
                                            bool hasBatteryOrAccessory) {
    const auto hidden = splitKeys(hiddenPages);
    std::vector<SidebarItem::Page> out;
    for (const auto& page : SidebarItem::pages()) {
        if (page.section != section) continue;
        // Whole keys are compared, so "metric:cpu" hides one metric page and a key with a space
        // beside its comma hides nothing.
        if (std::find(hidden.begin(), hidden.end(), page.key) != hidden.end()) continue;
        if (page.item.kind == SidebarItem::Case::battery && !hasBatteryOrAccessory) continue;
        out.push_back(page);
    }
    return out;
}

std::optional<Badge> badge(const SidebarItem& item, const BadgeInputs& in) {
    using C = SidebarItem::Case;
    // Shared by the badges that count things: zero or less gives no badge instead of a "0".
    const auto count = [](std::int64_t n) -> std::optional<Badge> {
        if (n <= 0) return std::nullopt;
        return Badge{std::to_string(n), std::nullopt};
    };
    switch (item.kind) {
        case C::metric:
            // Holds back the GPU badge too, even when a utilization value is present.
            if (!in.measured) return std::nullopt;
            switch (item.metric) {
                case Metric::cpu: return Badge{Format::percent(in.cpuPercent, 0), std::nullopt};
                case Metric::memory: return Badge{Format::memory(in.memoryUsed), std::nullopt};
                case Metric::gpu:
                    if (!in.gpuUtilization) return std::nullopt;
                    return Badge{Format::percent(*in.gpuUtilization, 0), std::nullopt};
                // Disk, network and energy pages have no badge.
                default: return std::nullopt;
            }
        case C::sensors:
            if (!in.cpuTemperature) return std::nullopt;
            return Badge{Format::temperature(*in.cpuTemperature, 0, false), std::nullopt};
        case C::projects: return count(in.devServers);
        case C::alerts: {
            std::int64_t n = 0;
            // Counts alerts less than 24 hours old. With now at 100000 the cutoff is 13600: a date
            // of 13600 is left out, 13601 is counted. The list need not be sorted.
            for (double date : in.alertDates)
                if (date > in.now - 86400) ++n;
            return count(n);
        }
        case C::automations: return count(in.pendingAutomations);
        case C::sessions:
            if (!in.recording) return std::nullopt;
            // The one badge that sets its own colour; the others leave it to the sidebar.
            return Badge{"REC", NamedColor::red};
        default: return std::nullopt;
    }
}

}  // namespace SidebarPages
}  // namespace korvista
