#pragma once

namespace korvista {

// The named colours the views and the widgets are described in. Each program turns a name into a shade of
// its light or dark look; rules only ever name them.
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

}  // namespace korvista
