#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Korvista/Models/Storage/ExploreRules.hpp"
#include "KorvistaCore/Model/Treemap.hpp"

namespace korvista {

// The map of one folder as it is drawn: each tile's rectangle (inset 1 point from its layout cell), whether
// it previews its folder's contents, and whether it has room for a label; the inner tiles in map
// coordinates. Built anew for each size and list of items; the widget only paints it and asks it what lies
// under the pointer.
struct TreemapScene {
    struct Inner {
        ExploreRules::TreemapItem item;
        Treemap::Rect rect;  // in map coordinates
        bool hasLabel = false;
    };
    struct Tile {
        ExploreRules::TreemapItem item;
        Treemap::Rect rect;
        bool showsInner = false;
        bool hasLabel = false;
        bool compactLabel = false;
        std::vector<Inner> inner;
    };

    std::vector<Tile> tiles;

    static TreemapScene build(const std::vector<ExploreRules::TreemapItem>& items, double width,
                              double height);

    // What lies under a point: an inner tile before the tile that holds it; none between tiles.
    const ExploreRules::TreemapItem* itemAt(double x, double y) const;
    // Background opacity of a tile and of an inner tile, with the hovered id.
    static double tileOpacity(const Tile& tile, std::optional<int32_t> hovered);
    static double innerOpacity(const Inner& inner, std::optional<int32_t> hovered);
    // A click opens only folders; tiles that stand for no node have no menu, inner tiles always do.
    static bool opensOnClick(const ExploreRules::TreemapItem& item) { return item.isDirectory; }

    // A colour as the label rule sees it: red, green and blue from 0 to 1.
    struct Rgb {
        double r = 0, g = 0, b = 0;
        friend bool operator==(const Rgb&, const Rgb&) = default;
    };
    // The two label colours: white, and black for light tiles. Between them every colour keeps a contrast
    // of at least 4.5 with one.
    static constexpr Rgb lightLabel{1, 1, 1};
    static constexpr Rgb darkLabel{0, 0, 0};
    // `top` laid over `under` at the opacity given.
    static Rgb over(const Rgb& top, double opacity, const Rgb& under);
    // The contrast ratio of two colours, from 1 (the same) to 21 (black and white), by their relative
    // luminance.
    static double contrast(const Rgb& a, const Rgb& b);
    // The label colour for a tile whose shades run through `shades` (its gradient's ends as drawn): the
    // one whose weakest contrast with them is the stronger, so every tile colour of both palettes keeps a
    // readable label.
    static Rgb labelColor(const std::vector<Rgb>& shades);
};

}  // namespace korvista
