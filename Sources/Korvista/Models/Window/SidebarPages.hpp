#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Korvista/Models/Components/Metric.hpp"
#include "Korvista/Models/Components/ViewColors.hpp"

namespace korvista {

// A page of the main window. The metric case carries one of the six live metrics, so there are 22 pages.
struct SidebarItem {
    enum class Case {
        overview,
        metric,
        battery,
        sensors,
        projects,
        history,
        alerts,
        sound,
        weekly,
        automations,
        sleep,
        connections,
        sessions,
        diagnosis,
        startup,
        storage,
        otherMacs
    };

    Case kind = Case::overview;
    Metric metric = Metric::cpu;  // meaningful for the metric case only

    static constexpr SidebarItem of(Case kind) { return SidebarItem{kind, Metric::cpu}; }
    static constexpr SidebarItem ofMetric(Metric metric) { return SidebarItem{Case::metric, metric}; }

    // One row of the page table.
    struct Page;

    // The page table in sidebar order, built once.
    static const std::vector<Page>& pages();
    // The key of the page; "overview" for a value without a row.
    std::string key() const;
    // The page of a key: exact, case-sensitive match; anything else is the overview.
    static SidebarItem from(std::string_view key);
    // (key, title) of every page but the overview, in table order: the pages the user may hide.
    static std::vector<std::pair<std::string, std::string>> customizable();
    // The page's title from the table.
    std::string title() const;

    friend bool operator==(const SidebarItem& a, const SidebarItem& b) {
        return a.kind == b.kind && (a.kind != Case::metric || a.metric == b.metric);
    }
};

struct SidebarItem::Page {
    SidebarItem item;
    std::string key;
    std::string title;
    std::string icon;     // symbol name
    std::string section;  // empty for the top, unnamed section
    friend bool operator==(const Page&, const Page&) = default;
};

namespace SidebarPages {

inline constexpr std::string_view hiddenPagesKey = "hiddenPages";
inline constexpr std::string_view startPageKey = "startPage";

// The sidebar's sections in order: the unnamed top one, then "Resources", "Tools", "Maintenance".
const std::vector<std::string>& sections();

// Splits a comma-joined key list, dropping empty pieces; pieces are not trimmed.
std::vector<std::string> splitKeys(std::string_view text);

// The rows shown under one section: not hidden, and the battery row only with a battery or an accessory
// battery.
std::vector<SidebarItem::Page> visiblePages(std::string_view section, std::string_view hiddenPages,
                                            bool hasBatteryOrAccessory);

// What the sidebar badges are computed from, read fresh from the monitor and the services object.
struct BadgeInputs {
    double cpuPercent = 0;
    std::uint64_t memoryUsed = 0;
    std::optional<double> gpuUtilization;
    std::optional<double> cpuTemperature;
    std::int64_t devServers = 0;
    std::vector<double> alertDates;  // seconds since 1970
    std::int64_t pendingAutomations = 0;
    bool recording = false;
    double now = 0;
    bool measured = true;  // the monitor holds a reading: before it the processor and memory have no badge
};

struct Badge {
    std::string text;
    std::optional<NamedColor> color;  // none: the sidebar's own badge colour
    friend bool operator==(const Badge&, const Badge&) = default;
};

// The badge of one row; none means no badge.
std::optional<Badge> badge(const SidebarItem& item, const BadgeInputs& inputs);

}  // namespace SidebarPages
}  // namespace korvista
