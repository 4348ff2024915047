/*
 * Pins down how a box is fitted to a screen area: a side longer than the area is cut to it, then
 * the box moves only as far as needed.
 */
#include <gtest/gtest.h>

#include "Korvista/Models/Window/ScreenFit.hpp"

using namespace korvista;
using Box = ScreenFit::Box;

TEST(ScreenFit, KeepsABoxInsideTheUsableArea) {
    const Box area{0, 24, 1024, 744};  // under a 24 px panel
    struct Case {
        const char* what;
        Box box;
        Box expected;
    };
    // The area ends at y = 24 + 744 = 768, so a 300 px high box starts at 468 at the lowest.
    const Case cases[] = {
        {"inside already", {100, 100, 400, 300}, {100, 100, 400, 300}},
        {"past the bottom", {100, 600, 400, 300}, {100, 468, 400, 300}},
        {"past the right and above", {900, 0, 400, 300}, {624, 24, 400, 300}},
        {"taller than the area", {0, 0, 720, 900}, {0, 24, 720, 744}},
        {"wider and taller", {-50, -50, 2000, 2000}, {0, 24, 1024, 744}},
    };
    for (const auto& c : cases) EXPECT_EQ(ScreenFit::inside(c.box, area), c.expected) << c.what;
    // The area's own offset counts: y = 24 + (744 - 300) / 2 = 246.
    EXPECT_EQ(ScreenFit::centred(400, 300, area), (Box{312, 246, 400, 300}));
    EXPECT_EQ(ScreenFit::centred(720, 900, area), (Box{152, 24, 720, 744}));
    EXPECT_EQ(ScreenFit::inside({5, 5, 10, 10}, Box{}), (Box{5, 5, 10, 10})) << "no area known";
}
