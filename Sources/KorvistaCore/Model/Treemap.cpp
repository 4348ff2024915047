#include "KorvistaCore/Model/Treemap.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace korvista::Treemap {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct Area {
    std::size_t index = 0;  // position in the caller's list
    double area = 0;
};

}  // namespace

std::vector<Rect> layout(const std::vector<double>& sizes, const Rect& in) {
    // Empty tiles sit at the origin exactly as given, before any normalizing.
    std::vector<Rect> result(sizes.size(), Rect{in.x, in.y, 0, 0});

    std::vector<Area> areas;
    double sum = 0;
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        if (std::isfinite(sizes[k]) && sizes[k] > 0) {
            areas.push_back(Area{k, sizes[k]});
            sum += sizes[k];
        }
    }
    Rect free = in.normalized();
    if (areas.empty() || !(sum > 0) || !(free.width > 0) || !(free.height > 0)) return result;

    const double scale = free.width * free.height / sum;
    for (auto& a : areas) a.area = scale * a.area;

    std::size_t next = 0;
    while (next < areas.size()) {
        const double w = std::min(free.width, free.height);
        const double w2 = w * w;

        // Grow the row while its worst aspect ratio does not get worse.
        const std::size_t rowStart = next;
        double s = areas[next].area;
        double smallest = s;
        double largest = s;
        double worst = (s > 0 && w > 0) ? std::max(w2 / s, s / w2) : kInfinity;
        std::size_t rowEnd = next + 1;
        for (; rowEnd < areas.size(); ++rowEnd) {
            const double x = areas[rowEnd].area;
            const double s2 = s + x;
            const double smallest2 = std::min(smallest, x);
            const double largest2 = std::max(largest, x);
            if (s2 > 0 && smallest2 > 0 && w > 0) {
                const double ratio = std::max(w2 * largest2 / (s2 * s2), s2 * s2 / (w2 * smallest2));
                if (!(ratio <= worst)) break;
                worst = ratio;
            } else if (worst != kInfinity) {
                break;
            }
            s = s2;
            smallest = smallest2;
            largest = largest2;
        }
        const bool lastRow = rowEnd == areas.size();

        if (free.width >= free.height) {
            // A column along the left edge; the last row takes all the width that is left.
            const double t = lastRow ? free.width : std::min(s / free.height, free.width);
            double y = free.minY();
            for (std::size_t k = rowStart; k < rowEnd; ++k) {
                double d = (k + 1 == rowEnd) ? free.maxY() - y : areas[k].area / t;
                if (d < 0) d = 0;
                result[areas[k].index] = Rect{free.minX(), y, t, d};
                y += d;
            }
            free = Rect{free.minX() + t, free.minY(), std::max(free.width - t, 0.0), free.height};
        } else {
            // A strip along the top edge; the last row takes all the height that is left.
            const double t = lastRow ? free.height : std::min(s / free.width, free.height);
            double x = free.minX();
            for (std::size_t k = rowStart; k < rowEnd; ++k) {
                double d = (k + 1 == rowEnd) ? free.maxX() - x : areas[k].area / t;
                if (d < 0) d = 0;
                result[areas[k].index] = Rect{x, free.minY(), d, t};
                x += d;
            }
            free = Rect{free.minX(), free.minY() + t, free.width, std::max(free.height - t, 0.0)};
        }
        next = rowEnd;
    }
    return result;
}

}  // namespace korvista::Treemap
