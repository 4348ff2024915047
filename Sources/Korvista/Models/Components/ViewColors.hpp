#pragma once

#include "Korvista/Models/Components/Metric.hpp"
#include "WidgetData/NamedColor.hpp"

namespace korvista {

// One colour per live metric, for card title rows and single chart lines.
constexpr NamedColor metricColor(Metric metric) {
    switch (metric) {
        case Metric::cpu: return NamedColor::blue;
        case Metric::memory: return NamedColor::purple;
        case Metric::gpu: return NamedColor::pink;
        case Metric::disk: return NamedColor::orange;
        case Metric::network: return NamedColor::teal;
        case Metric::energy: return NamedColor::green;
    }
    return NamedColor::blue;
}

}  // namespace korvista
