#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "WidgetData/NamedColor.hpp"
#include "WidgetData/WidgetMetric.hpp"
#include "WidgetData/WidgetSnapshot.hpp"

// What the desktop widgets show, decided without drawing: the metrics' words, symbols and colours, the
// choice of metric, the timeline of one reading, and the texts and rows of the two views. The widget program
// and the application's image renders both draw from these.
namespace korvista {

// The display vocabulary of a metric.
std::string_view title(WidgetMetric metric);        // "CPU", "Memory", ...
std::string_view systemImage(WidgetMetric metric);  // the symbol name drawn beside the title
NamedColor tint(WidgetMetric metric);

// The metric a placed Metric widget is set to, as the user picks it.
enum class MetricOption { cpu, memory, gpu, disk, network, temperature, battery };
struct MetricOptionInfo {
    MetricOption option;
    std::string_view rawValue;
    std::string_view displayName;
};
inline constexpr std::array kMetricOptions{
    MetricOptionInfo{MetricOption::cpu, "cpu", "CPU"},
    MetricOptionInfo{MetricOption::memory, "memory", "Memory"},
    MetricOptionInfo{MetricOption::gpu, "gpu", "GPU"},
    MetricOptionInfo{MetricOption::disk, "disk", "Disk"},
    MetricOptionInfo{MetricOption::network, "network", "Network"},
    MetricOptionInfo{MetricOption::temperature, "temperature", "Temperature"},
    MetricOptionInfo{MetricOption::battery, "battery", "Battery"},
};
inline constexpr std::string_view metricOptionTypeName = "Metric";
inline constexpr std::string_view selectMetricTitle = "Choose Metric";
std::string_view toString(MetricOption option);
std::string_view displayName(MetricOption option);
std::optional<MetricOption> metricOptionFromString(std::string_view text);
// The metric of the same raw value; cpu should none match.
WidgetMetric metric(MetricOption option);

// The two widgets the program offers.
enum class WidgetKind { metric, overview };
enum class WidgetFamily { small, medium, large };
struct WidgetKindInfo {
    WidgetKind kind;
    std::string_view identifier;  // the kinds of WidgetStore
    std::string_view displayName;
    std::string_view description;
    std::vector<WidgetFamily> families;
};
const WidgetKindInfo& widgetKindInfo(WidgetKind kind);
// Every kind, Metric first.
const std::vector<WidgetKindInfo>& widgetKinds();
std::optional<WidgetKind> widgetKindFromIdentifier(std::string_view identifier);
std::string_view toString(WidgetFamily family);  // "small", "medium", "large"
std::optional<WidgetFamily> widgetFamilyFromString(std::string_view text);

// A preconfigured Metric widget: one per option, described by its metric's title.
struct MetricRecommendation {
    MetricOption option;
    std::string description;
};
std::vector<MetricRecommendation> recommendations();

// One moment of a widget's timeline: what it shows from `date` on (seconds since 1970).
struct SnapshotEntry {
    double date = 0;
    std::optional<WidgetSnapshot> snapshot{};  // none when the file could not be read
    WidgetMetric metric = WidgetMetric::cpu;

    friend bool operator==(const SnapshotEntry&, const SnapshotEntry&) = default;
};

struct WidgetTimeline {
    std::vector<SnapshotEntry> entries;  // one or two, in date order
    double reloadAt = 0;                 // when to read the file again
};

// The entry, then (while its snapshot is not yet stale at the entry's date) a copy dated at the first whole
// second at which the snapshot counts as stale, so the widget turns "Not running" by itself; the file is read
// again staleAfter seconds after `now`.
WidgetTimeline makeTimeline(const SnapshotEntry& entry, double now);

namespace WidgetRules {

// The fraction as a whole percent, halves away from zero, not clamped ("13%", "123%"); an en dash for no
// fraction and for one whose hundredfold is no finite number within 64 bits.
std::string percentText(std::optional<double> fraction);
// The reading a ring of `metric` shows; none for network and for an absent gpu, temperature or battery.
const WidgetSnapshot::Reading* reading(const WidgetSnapshot& snapshot, WidgetMetric metric);
// The figure in the small widget's ring: a percent for memory and disk with a fraction, else the text.
std::string metricCenterText(WidgetMetric metric, const WidgetSnapshot::Reading& reading);

// The rows of the large overview's grid, top to bottom.
enum class GridRow { memory, disk, network, temperature, battery };
std::vector<GridRow> gridRows(const WidgetSnapshot& snapshot);
// The four rings of the overview, left to right.
inline constexpr std::array overviewRingMetrics{WidgetMetric::cpu, WidgetMetric::memory, WidgetMetric::gpu,
                                                WidgetMetric::disk};

// How the host draws the widget: in its colours, tinted with the accent, or see-through.
enum class RenderingMode { fullColor, accented, vibrant };
// Whether the views drop their colours: always for a vibrant preview, else whenever the host does not draw in
// full colour.
bool isMonochrome(RenderingMode mode, bool vibrantPreview);

// Opacity of the rings of a snapshot drawn at `now`.
double ringOpacity(const WidgetSnapshot& snapshot, double now);

}  // namespace WidgetRules

}  // namespace korvista
