/*
 * Turns metrics, options and snapshots into the words, colours, timeline and figures the widgets
 * draw. Words come from constant tables searched by enum value, and an option reaches its metric
 * through the raw text the two share. A timeline wraps one entry and may add a later copy of it,
 * while the WidgetRules functions derive texts, rows and opacity from a snapshot. Times are passed
 * in, so no function here reads the clock.
 */
#include "WidgetData/WidgetRules.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace korvista {

namespace {

struct MetricWords {
    WidgetMetric metric;
    std::string_view title;
    std::string_view systemImage;
    NamedColor tint;
};

constexpr std::array kMetricWords{
    MetricWords{WidgetMetric::cpu, "CPU", "cpu", NamedColor::blue},
    MetricWords{WidgetMetric::memory, "Memory", "memorychip", NamedColor::purple},
    MetricWords{WidgetMetric::gpu, "GPU", "square.stack.3d.up", NamedColor::pink},
    MetricWords{WidgetMetric::disk, "Disk", "internaldrive", NamedColor::orange},
    MetricWords{WidgetMetric::network, "Network", "network", NamedColor::teal},
    MetricWords{WidgetMetric::temperature, "Temperature", "thermometer.medium", NamedColor::orange},
    MetricWords{WidgetMetric::battery, "Battery", "battery.100percent", NamedColor::green},
};

// The reference points into a constant table that lives as long as the program, so callers may
// keep the views taken from it.
const MetricWords& words(WidgetMetric metric) {
    for (const auto& w : kMetricWords)
        if (w.metric == metric) return w;
    // Reached only by a metric without a row in kMetricWords, which would then appear under CPU's
    // title, symbol and colour; a new metric therefore needs a row of its own.
    return kMetricWords[0];
}

const MetricOptionInfo& info(MetricOption option) {
    for (const auto& o : kMetricOptions)
        if (o.option == option) return o;
    return kMetricOptions[0];
}

constexpr std::string_view kEnDash = "\u2013";

}  // namespace

std::string_view title(WidgetMetric metric) {
    return words(metric).title;
}
std::string_view systemImage(WidgetMetric metric) {
    return words(metric).systemImage;
}
NamedColor tint(WidgetMetric metric) {
    return words(metric).tint;
}

std::string_view toString(MetricOption option) {
    return info(option).rawValue;
}
std::string_view displayName(MetricOption option) {
    return info(option).displayName;
}
std::optional<MetricOption> metricOptionFromString(std::string_view text) {
    for (const auto& o : kMetricOptions)
        if (o.rawValue == text) return o.option;
    return std::nullopt;
}
WidgetMetric metric(MetricOption option) {
    // Goes by text, not by enum position, so the two enums may be ordered differently, but their
    // raw texts must agree: network gives "network", which gives WidgetMetric::network.
    return widgetMetricFromString(toString(option)).value_or(WidgetMetric::cpu);
}

const std::vector<WidgetKindInfo>& widgetKinds() {
    static const std::vector<WidgetKindInfo> kinds{
        {WidgetKind::metric,
         "at.quorvel.korvista.widget.metric",
         "Metric",
         "One live figure: CPU, memory, GPU, disk, network, temperature or battery.",
         {WidgetFamily::small}},
        {WidgetKind::overview,
         "at.quorvel.korvista.widget.overview",
         "Overview",
         "CPU, memory, GPU and disk at a glance, with the busiest apps.",
         {WidgetFamily::medium, WidgetFamily::large}},
    };
    return kinds;
}
const WidgetKindInfo& widgetKindInfo(WidgetKind kind) {
    // Picks by position, so the metric entry must stay first and the overview entry second in
    // widgetKinds().
    return widgetKinds()[kind == WidgetKind::metric ? 0 : 1];
}
std::optional<WidgetKind> widgetKindFromIdentifier(std::string_view identifier) {
    for (const auto& k : widgetKinds())
        if (k.identifier == identifier) return k.kind;
    return std::nullopt;
}
std::string_view toString(WidgetFamily family) {
    switch (family) {
        case WidgetFamily::small: return "small";
        case WidgetFamily::medium: return "medium";
        case WidgetFamily::large: return "large";
    }
    return "small";
}
std::optional<WidgetFamily> widgetFamilyFromString(std::string_view text) {
    // Compares through toString, so the texts are spelled in one place; a new family must be added
    // to this list as well to be recognised.
    for (const auto f : {WidgetFamily::small, WidgetFamily::medium, WidgetFamily::large})
        if (toString(f) == text) return f;
    return std::nullopt;
}

std::vector<MetricRecommendation> recommendations() {
    std::vector<MetricRecommendation> out;
    for (const auto& o : kMetricOptions) out.push_back({o.option, std::string(title(metric(o.option)))});
    return out;
}

WidgetTimeline makeTimeline(const SnapshotEntry& entry, double now) {
    WidgetTimeline timeline;
    timeline.entries.push_back(entry);
    // An entry without a snapshot, or with one already stale at its date, stands alone: a second
    // entry would show nothing new, and its date could fall before the first.
    if (entry.snapshot && !entry.snapshot->isStale(entry.date)) {
        SnapshotEntry stale = entry;
        // Counted from the snapshot's own date, not the entry's, because the age of the reading
        // decides staleness. A snapshot taken at 1000 and shown at 1005 gets its copy at 1001 +
        // staleAfter.
        stale.date = entry.snapshot->date + WidgetSnapshot::staleAfter + 1;
        timeline.entries.push_back(std::move(stale));
    }
    // Set even when there is no snapshot, so a failed read is tried again.
    timeline.reloadAt = now + WidgetSnapshot::staleAfter;
    return timeline;
}

namespace WidgetRules {

std::string percentText(std::optional<double> fraction) {
    if (!fraction) return std::string(kEnDash);
    // For example, 0.625 becomes 62.5 and then 63, and 1.234 becomes 123.
    const double rounded = std::round(*fraction * 100);
    // 2^63 is the first value a signed 64-bit integer cannot hold.
    constexpr double limit = 9223372036854775808.0;
    // Must come before the cast, since converting a non-finite or out-of-range double to an
    // integer is undefined. The bounds differ because -2^63 fits in 64 bits while 2^63 does not.
    if (!std::isfinite(rounded) || rounded >= limit || rounded < -limit) return std::string(kEnDash);
    return std::to_string(static_cast<long long>(rounded)) + "%";
}

// The pointer leads into `s` itself, so it is valid only while that snapshot lives and its
// optional readings are not replaced; callers must check for null first.
const WidgetSnapshot::Reading* reading(const WidgetSnapshot& s, WidgetMetric metric) {
    switch (metric) {
        case WidgetMetric::cpu: return &s.cpu;
        case WidgetMetric::memory: return &s.memory;
        case WidgetMetric::gpu: return s.gpu ? &*s.gpu : nullptr;
        case WidgetMetric::disk: return &s.disk;
        // Network is held as two separate readings, networkIn and networkOut, so there is no
        // single one to return.
        case WidgetMetric::network: return nullptr;
        case WidgetMetric::temperature: return s.temperature ? &*s.temperature : nullptr;
        case WidgetMetric::battery: return s.battery ? &*s.battery : nullptr;
    }
    return nullptr;
}

std::string metricCenterText(WidgetMetric metric, const WidgetSnapshot::Reading& reading) {
    // With the sample's memory reading, "11.4 GB" and 0.62, this gives "62%"; without a fraction
    // the text "11.4 GB" is used.
    if ((metric == WidgetMetric::memory || metric == WidgetMetric::disk) && reading.fraction)
        return percentText(reading.fraction);
    return reading.text;
}

std::vector<GridRow> gridRows(const WidgetSnapshot& snapshot) {
    // These three rows are present for every snapshot; the optional ones follow only when their
    // reading exists, which keeps the order of GridRow.
    std::vector<GridRow> rows{GridRow::memory, GridRow::disk, GridRow::network};
    if (snapshot.temperature) rows.push_back(GridRow::temperature);
    if (snapshot.battery) rows.push_back(GridRow::battery);
    return rows;
}

bool isMonochrome(RenderingMode mode, bool vibrantPreview) {
    return vibrantPreview || mode != RenderingMode::fullColor;
}

double ringOpacity(const WidgetSnapshot& snapshot, double now) {
    return snapshot.isStale(now) ? 0.45 : 1.0;
}

}  // namespace WidgetRules

// Only the date comes from the caller. Texts and numbers are written out separately, so a changed
// figure must be changed in both, as with "18%" and 0.18 or the temperature's text, fraction and
// Celsius value.
WidgetSnapshot WidgetSnapshot::sample(double date) {
    using R = WidgetSnapshot::Reading;
    WidgetSnapshot s;
    s.date = date;
    s.cpu = R("18%", 0.18, "User 12% \u00B7 System 6%");
    s.memory = R("11.4 GB", 0.62, "Pressure: Normal");
    s.memoryPressure = Pressure::normal;
    s.gpu = R("7%", 0.07);
    s.disk = R("214 GB free", 0.58, "of 494 GB");
    s.networkIn = R("1.2 MB/s");
    s.networkOut = R("84 kB/s");
    s.temperature = R("48 \u00B0C", 0.48);
    s.temperatureCelsius = 48;
    s.battery = R("86%", 0.86, "Charging");
    s.batteryCharging = true;
    s.topApps = {
        App{"a", "Chromium", "9.4%", "1.8 GB", 9.4},
        App{"b", "Mail", "2.1%", "420 MB", 2.1},
        App{"c", "Music", "1.3%", "310 MB", 1.3},
    };
    return s;
}

}  // namespace korvista
