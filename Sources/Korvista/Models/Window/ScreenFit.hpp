#pragma once

// Where a window or panel goes so that it opens inside the screen.
namespace korvista::ScreenFit {

struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Box&, const Box&) = default;
};

// The box shrunk to the screen's usable area where it is larger, then moved in where it passes an edge.
Box inside(Box box, const Box& area);
// A box of `width` × `height` centred on the area, then kept inside it.
Box centred(int width, int height, const Box& area);

}  // namespace korvista::ScreenFit
