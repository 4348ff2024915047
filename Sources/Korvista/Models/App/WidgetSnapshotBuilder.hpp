#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "KorvistaCore/Model/SystemSnapshot.hpp"
#include "WidgetData/WidgetSnapshot.hpp"

namespace korvista {

// An app's icon as PNG data, or nothing.
using WidgetIconFunction = std::function<std::optional<std::vector<std::uint8_t>>(const AppGroup&)>;

// The widget record of one reading: ready-made texts through Format, clamped gauge fractions, and the three
// busiest apps. Calls `icon` once per top app, on the caller's thread.
WidgetSnapshot makeWidgetSnapshot(const SystemSnapshot& snapshot, const WidgetIconFunction& icon = {});
// Busiest first (processor, then memory; ties keep their order), cut to `count`.
std::vector<AppGroup> widgetTopApps(const std::vector<AppGroup>& apps, std::size_t count);

// The name of the widget program's process.
inline constexpr std::string_view widgetProgramName = "KorvistaWidgets";
// Whether the snapshot's processes hold the widget program of the user `uid`.
bool widgetProgramIn(const SystemSnapshot& snapshot, std::uint32_t uid);

// When to ask which widgets are installed, when to write the widget file and when to ask the widgets to
// reload. Dates are seconds since 1970.
struct WidgetPublishSchedule {
    struct Decision {
        bool checkWidgets = false;
        bool write = false;
        bool reload = false;
        friend bool operator==(const Decision&, const Decision&) = default;
    };

    double writeInterval = 60;
    double reloadInterval = 300;
    double checkInterval = 180;
    std::optional<bool> hasWidgets;
    std::optional<double> lastCheck;
    std::optional<double> lastWrite;
    std::optional<double> lastReload;

    // Moves the schedule to `now` and says what to do for this sample.
    Decision decide(double now);
    // Records the answer of a widget check; widgets newly found force a write and a reload.
    void widgetsFound(bool found);
};

}  // namespace korvista
