#pragma once

#include "Korvista/Models/Metric.hpp"

namespace korvista {

// The named colours the views are described in. The widgets turn each into a shade of the light or the
// dark palette; rules only ever name them.
enum class NamedColor {
    blue,
    purple,
    pink,
    orange,
    teal,
    green,
    red,
    brown,
    indigo,
    gray,
    yellow,
    primary,    // the text colour
    secondary,  // dimmed text
    tertiary,   // more dimmed
    quaternary  // tracks and empty parts of bars
};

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
