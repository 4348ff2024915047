/*
 * Fits window boxes to a screen area by integer arithmetic; an area without width or height leaves
 * the box as it was.
 */
#include "Korvista/Models/Window/ScreenFit.hpp"

#include <algorithm>

namespace korvista::ScreenFit {

Box inside(Box box, const Box& area) {
    if (area.width <= 0 || area.height <= 0) return box;
    box.width = std::clamp(box.width, 0, area.width);
    box.height = std::clamp(box.height, 0, area.height);
    // Size is clamped first: std::clamp needs its upper bound not below area.x.
    box.x = std::clamp(box.x, area.x, area.x + area.width - box.width);
    box.y = std::clamp(box.y, area.y, area.y + area.height - box.height);
    return box;
}

Box centred(int width, int height, const Box& area) {
    return inside({area.x + (area.width - width) / 2, area.y + (area.height - height) / 2, width, height},
                  area);
}

}  // namespace korvista::ScreenFit
