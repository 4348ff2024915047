#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korvista {

// The main window's text size; its scale multiplies every font and fixed text width of the window.
enum class TextSize { small, standard, large, xlarge };
// The main window's layout density; it scales the paddings and spacings views define for normal density.
enum class Density { compact, normal, spacious };

inline constexpr std::array kTextSizeNames{std::pair{TextSize::small, std::string_view{"small"}},
                                           std::pair{TextSize::standard, std::string_view{"standard"}},
                                           std::pair{TextSize::large, std::string_view{"large"}},
                                           std::pair{TextSize::xlarge, std::string_view{"xlarge"}}};
inline constexpr std::array kDensityNames{std::pair{Density::compact, std::string_view{"compact"}},
                                          std::pair{Density::normal, std::string_view{"normal"}},
                                          std::pair{Density::spacious, std::string_view{"spacious"}}};

std::string_view toString(TextSize size);
std::optional<TextSize> textSizeFromString(std::string_view text);
std::string_view toString(Density density);
std::optional<Density> densityFromString(std::string_view text);

// 0.9, 1.0, 1.15 or 1.3.
double uiScale(TextSize size);
// A measure meant for normal density at this density: ×0.65 or ×1.35 rounded to whole points (halves away
// from zero); normal keeps the measure as it is.
double scaled(Density density, double measure);

namespace Appearance {
inline constexpr std::string_view textSizeKey = "textSize";
inline constexpr std::string_view densityKey = "density";
// KORVISTA_TEXT_SIZE when it holds a raw value, else the stored text when it is one, else standard.
TextSize currentTextSize(std::string_view stored);
// KORVISTA_DENSITY when it holds a raw value, else the stored text when it is one, else normal.
Density currentDensity(std::string_view stored);
}  // namespace Appearance

// A font described apart from the scale: a text style or a point size, with weight and design choices.
struct AppFont {
    enum class Style {
        largeTitle,
        title,
        title2,
        title3,
        headline,
        subheadline,
        body,
        callout,
        footnote,
        caption,
        caption2
    };
    enum class Weight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };
    enum class Design { standard, monospaced, rounded, serif };

    std::optional<Style> style;    // a text style, or
    double size = 13;              // a point size when there is no style
    std::optional<Weight> weight;  // none: the rules' default
    std::optional<Design> design;  // none: the default design
    bool monospaced = false;
    bool monospacedDigit = false;

    // The concrete font at a scale.
    struct Resolved {
        bool semantic = false;  // use the platform's own font of `style` (standard size, no design)
        double pointSize = 13;  // otherwise this size
        std::optional<Weight> weight;
        std::optional<Design> design;
        bool monospaced = false;
        bool monospacedDigit = false;
        friend bool operator==(const Resolved&, const Resolved&) = default;
    };
    Resolved resolve(double scale) const;

    // Points of a text style at scale 1, used when the scale is not 1.
    static double points(Style style);
};

}  // namespace korvista
