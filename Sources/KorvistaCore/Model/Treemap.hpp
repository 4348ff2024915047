#pragma once

#include <vector>

// Squarified treemap: tiles a rectangle with one rectangle per size, each with an area proportional to its
// size, rows kept as close to square as the given order allows. Pure and stateless; callable from any thread.
namespace korvista::Treemap {

// A rectangle in the caller's coordinate space; a negative width or height is read in its normalized form.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return width < 0 ? x + width : x; }
    double minY() const { return height < 0 ? y + height : y; }
    double maxX() const { return width < 0 ? x : x + width; }
    double maxY() const { return height < 0 ? y : y + height; }
    // The same rectangle with a non-negative width and height.
    Rect normalized() const {
        return Rect{minX(), minY(), width < 0 ? -width : width, height < 0 ? -height : height};
    }

    friend bool operator==(const Rect&, const Rect&) = default;
};

// One rectangle per size, in the order of the sizes. Sizes are laid out in the order given (pass them largest
// first for the usual look); a size that is 0, negative or not finite gets an empty rectangle at the origin.
std::vector<Rect> layout(const std::vector<double>& sizes, const Rect& in);

}  // namespace korvista::Treemap
