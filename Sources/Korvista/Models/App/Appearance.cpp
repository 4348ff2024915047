/*
 * Turns the text size and density settings into numbers for the interface: a font scale, adjusted
 * measures and resolved fonts. Stored text passes through the name tables to become an enum value,
 * with an environment variable taking precedence. The text size then gives a factor through
 * `uiScale`, which is the kind of scale `AppFont::resolve` expects, while density changes measures
 * through `scaled`.
 */
#include "Korvista/Models/App/Appearance.hpp"

#include <cmath>
#include <cstdlib>

namespace korvista {

namespace {
// `T` appears only in the return type, so callers must name it; the match is exact and
// case-sensitive.
template <typename T, typename Table>
std::optional<T> lookUp(const Table& table, std::string_view text) {
    for (const auto& [value, name] : table)
        if (name == text) return value;
    return std::nullopt;
}
template <typename T, typename Table>
std::string_view nameOf(const Table& table, T value) {
    for (const auto& [v, name] : table)
        if (v == value) return name;
    return {};
}
// A variable set to nothing gives an empty view, not `nullopt`. The view points into the
// environment's own storage, so it must be used before that variable is changed.
std::optional<std::string_view> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view{value};
}
}  // namespace

std::string_view toString(TextSize size) {
    return nameOf(kTextSizeNames, size);
}
std::optional<TextSize> textSizeFromString(std::string_view text) {
    return lookUp<TextSize>(kTextSizeNames, text);
}
std::string_view toString(Density density) {
    return nameOf(kDensityNames, density);
}
std::optional<Density> densityFromString(std::string_view text) {
    return lookUp<Density>(kDensityNames, text);
}

double uiScale(TextSize size) {
    switch (size) {
        case TextSize::small: return 0.9;
        case TextSize::standard: return 1.0;
        case TextSize::large: return 1.15;
        case TextSize::xlarge: return 1.3;
    }
    return 1.0;
}

// Changed measures are rounded to whole numbers: 8 becomes 5 when compact (5.2) and 11 when
// spacious (10.8). The normal density returns the measure untouched, fractions included.
double scaled(Density density, double measure) {
    switch (density) {
        case Density::normal: return measure;
        case Density::compact: return std::round(measure * 0.65);
        case Density::spacious: return std::round(measure * 1.35);
    }
    return measure;
}

TextSize Appearance::currentTextSize(std::string_view stored) {
    // An environment value that names no size is ignored rather than treated as standard, so the
    // stored choice still counts.
    if (const auto env = environment("KORVISTA_TEXT_SIZE"))
        if (const auto size = textSizeFromString(*env)) return *size;
    return textSizeFromString(stored).value_or(TextSize::standard);
}

Density Appearance::currentDensity(std::string_view stored) {
    if (const auto env = environment("KORVISTA_DENSITY"))
        if (const auto density = densityFromString(*env)) return *density;
    return densityFromString(stored).value_or(Density::normal);
}

double AppFont::points(Style style) {
    switch (style) {
        case Style::largeTitle: return 26;
        case Style::title: return 22;
        case Style::title2: return 17;
        case Style::title3: return 15;
        case Style::headline: return 13;
        case Style::subheadline: return 11;
        case Style::body: return 13;
        case Style::callout: return 12;
        case Style::footnote: return 10;
        case Style::caption: return 10;
        case Style::caption2: return 10;
    }
    return 13;
}

// Takes one of three paths: an explicit size, a style at another scale, or a style at the standard
// scale. Only the last can leave the weight empty or mark the result semantic.
AppFont::Resolved AppFont::resolve(double scale) const {
    Resolved r;
    r.monospaced = monospaced;
    r.monospacedDigit = monospacedDigit;
    r.design = design;
    if (!style) {
        r.pointSize = size * scale;
        r.weight = weight.value_or(Weight::regular);
        return r;
    }
    // The exact comparison works because `uiScale` returns the literal 1.0 for the standard size.
    // At 1.15 a headline becomes 13 * 1.15 = 14.95 points, and its weight has to be spelled out
    // here: an explicit weight wins, otherwise the style decides.
    if (scale != 1.0) {
        r.pointSize = points(*style) * scale;
        if (weight) {
            r.weight = weight;
        } else if (*style == Style::headline) {
            r.weight = Weight::bold;
        } else if (*style == Style::caption2) {
            r.weight = Weight::medium;
        } else {
            r.weight = Weight::regular;
        }
        return r;
    }
    // At the standard size the platform's own fonts of the style apply.
    r.semantic = !design.has_value();
    // The size is filled in even for a semantic font, and an unset weight stays unset so that the
    // style's own weight is not overridden.
    r.pointSize = points(*style);
    r.weight = weight;
    return r;
}

}  // namespace korvista
