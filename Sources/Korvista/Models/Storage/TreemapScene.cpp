/*
 * Turns a folder's items into the rectangles of the map, finds the item under a point and works
 * out shades and label colours. build() lays out the items, insets each cell and, in tiles that
 * are large enough, lays out the children the same way. itemAt() then searches those rectangles.
 * The colour functions blend a shade over its background and pick the label colour that reads best
 * across a set of shades.
 */
#include "Korvista/Models/Storage/TreemapScene.hpp"

#include <algorithm>
#include <cmath>

#include "Korvista/Models/Storage/ExploreRules.hpp"

namespace korvista {

namespace {

// Takes the amount off each side, so a cell 2 points wide inset by 1 ends at width 0 and build()
// drops it.
Treemap::Rect inset(const Treemap::Rect& r, double by) {
    const Treemap::Rect n = r.normalized();
    return {n.x + by, n.y + by, n.width - 2 * by, n.height - 2 * by};
}

// The left and top edges are inside, the right and bottom are not, so a point on a shared edge
// belongs to one rectangle.
bool contains(const Treemap::Rect& r, double x, double y) {
    return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
}

std::vector<double> sizes(const std::vector<ExploreRules::TreemapItem>& items) {
    std::vector<double> out;
    out.reserve(items.size());
    for (const auto& i : items) out.push_back(static_cast<double>(i.bytes));
    return out;
}

}  // namespace

TreemapScene TreemapScene::build(const std::vector<ExploreRules::TreemapItem>& items, double width,
                                 double height) {
    TreemapScene scene;
    const auto cells = Treemap::layout(sizes(items), {0, 0, width, height});
    for (std::size_t i = 0; i < items.size() && i < cells.size(); ++i) {
        const Treemap::Rect r = inset(cells[i], 1);
        if (r.width <= 0 || r.height <= 0) continue;
        Tile tile;
        tile.item = items[i];
        tile.item.children.clear();
        tile.rect = r;
        // These limits keep the inner area positive: above 110 by 80 it is still larger than 104
        // by 47 after the margins.
        tile.showsInner = !items[i].children.empty() && r.width > 110 && r.height > 80;
        tile.hasLabel = r.width > 54 && r.height > 28;
        tile.compactLabel = r.height < 44;
        if (tile.showsInner) {
            // A band at the top for the tile's label, 3 points of margin elsewhere.
            const auto inner =
                Treemap::layout(sizes(items[i].children), {r.x + 3, r.y + 30, r.width - 6, r.height - 33});
            for (std::size_t k = 0; k < items[i].children.size() && k < inner.size(); ++k) {
                const Treemap::Rect q = inset(inner[k], 0.75);
                if (q.width <= 0 || q.height <= 0) continue;
                tile.inner.push_back({items[i].children[k], q, q.width > 60 && q.height > 30});
            }
        }
        scene.tiles.push_back(std::move(tile));
    }
    return scene;
}

// A point in a tile's margin or label band gives the tile itself, one in the gap between tiles
// gives null. The pointer leads into this scene and holds only while its tiles stay unchanged.
const ExploreRules::TreemapItem* TreemapScene::itemAt(double x, double y) const {
    for (const auto& tile : tiles) {
        if (!contains(tile.rect, x, y)) continue;
        for (const auto& inner : tile.inner)
            if (contains(inner.rect, x, y)) return &inner.item;
        return &tile.item;
    }
    return nullptr;
}

double TreemapScene::tileOpacity(const Tile& tile, std::optional<int32_t> hovered) {
    if (tile.showsInner) return 0.55;
    // An empty hovered equals no id, not even the -1 of the rest of the folder.
    return hovered == tile.item.id ? 1.0 : 0.82;
}

double TreemapScene::innerOpacity(const Inner& inner, std::optional<int32_t> hovered) {
    return hovered == inner.item.id ? 1.0 : 0.85;
}

// A channel of 1.0 at opacity 0.55 over one of 0.2 gives 0.55 + 0.09 = 0.64.
TreemapScene::Rgb TreemapScene::over(const Rgb& top, double opacity, const Rgb& under) {
    const double a = std::clamp(opacity, 0.0, 1.0);
    return {top.r * a + under.r * (1 - a), top.g * a + under.g * (1 - a), top.b * a + under.b * (1 - a)};
}

double TreemapScene::contrast(const Rgb& a, const Rgb& b) {
    // Relative luminance of sRGB values, as the usual accessibility rules define it.
    const auto linear = [](double c) {
        c = std::clamp(c, 0.0, 1.0);
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const auto luminance = [&](const Rgb& c) {
        return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
    };
    const double x = luminance(a);
    const double y = luminance(b);
    // The 0.05 keeps the divisor above zero; white on black gives 1.05 / 0.05 = 21, the largest
    // ratio.
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// Judges each label by its worst contrast over the shades. A tie goes to lightLabel, as does an
// empty list, where both stay at 21.
TreemapScene::Rgb TreemapScene::labelColor(const std::vector<Rgb>& shades) {
    const auto weakest = [&](const Rgb& label) {
        double least = 21;
        for (const auto& s : shades) least = std::min(least, contrast(label, s));
        return least;
    };
    return weakest(lightLabel) >= weakest(darkLabel) ? lightLabel : darkLabel;
}

}  // namespace korvista
