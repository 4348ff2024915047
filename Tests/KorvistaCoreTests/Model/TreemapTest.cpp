/*
 * Checks Treemap::layout, which divides a rectangle into one tile per size, with areas in
 * proportion to the sizes and results in input order. A table of exact layouts fixes the
 * row-building choices and the treatment of unusable input. Random layouts are then held to
 * geometric properties instead of known coordinates: inside the bounds, right areas, no overlap,
 * full cover and shapes near square.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "KorvistaCore/Model/Treemap.hpp"

namespace korvista {
namespace {

using Treemap::Rect;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The size assertion guards the indexing below. A failure there leaves just this helper, so the
// caller's loop goes on with its next case. The tolerance absorbs rounding in shares such as 12/7.
void expectRects(const std::vector<Rect>& actual, const std::vector<Rect>& expected, const char* what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t k = 0; k < actual.size(); ++k) {
        EXPECT_NEAR(actual[k].x, expected[k].x, 1e-9) << what << " #" << k;
        EXPECT_NEAR(actual[k].y, expected[k].y, 1e-9) << what << " #" << k;
        EXPECT_NEAR(actual[k].width, expected[k].width, 1e-9) << what << " #" << k;
        EXPECT_NEAR(actual[k].height, expected[k].height, 1e-9) << what << " #" << k;
    }
}

TEST(Treemap, ExactLayouts) {
    struct Case {
        const char* what;
        // Negative, NaN and infinite sizes count as zero but keep their place in the result. For
        // {3, -1, NaN, 1} in a width of 40 the usable total is 4, so the tiles are 30 and 10 wide.
        std::vector<double> sizes;
        // A negative extent reaches back from the origin: x 10 with width -4 covers 6 to 10 and is
        // laid out from 6. Empty tiles still report the 10 that was passed in.
        Rect in;
        // A size joins the current row unless that worsens the row's worst aspect ratio. In the 2
        // by 1 case one tile of area 0.5 is 0.5 by 1, ratio 2, and two tiles are 1 by 0.5, also
        // ratio 2, so the tie joins.
        std::vector<Rect> expected;
    };
    // In the classic example the sizes add up to 24, the area of 6 by 4, so a size equals its
    // tile's area. The two 6s fill a column 12/4 = 3 wide. In the remaining 3 by 4, sizes 4 and 3
    // form a row 7/3 high, and 2, 2, 1 take the last 5/3.
    const Case cases[] = {
        {"empty list", {}, {0, 0, 100, 50}, {}},
        {"one size fills the rectangle", {5}, {0, 0, 100, 50}, {{0, 0, 100, 50}}},
        {"two equal sizes make two rows", {2, 2}, {0, 0, 100, 50}, {{0, 0, 50, 50}, {50, 0, 50, 50}}},
        {"four equal sizes in a square",
         {1, 1, 1, 1},
         {0, 0, 100, 100},
         {{0, 0, 50, 50}, {0, 50, 50, 50}, {50, 0, 50, 50}, {50, 50, 50, 50}}},
        {"an equal ratio joins the row",
         {1, 1, 1, 1},
         {0, 0, 2, 1},
         {{0, 0, 1, 0.5}, {0, 0.5, 1, 0.5}, {1, 0, 1, 0.5}, {1, 0.5, 1, 0.5}}},
        {"classic squarified example",
         {6, 6, 4, 3, 2, 2, 1},
         {0, 0, 6, 4},
         {{0, 0, 3, 2},
          {0, 2, 3, 2},
          {3, 0, 12.0 / 7, 7.0 / 3},
          {3 + 12.0 / 7, 0, 9.0 / 7, 7.0 / 3},
          {3, 7.0 / 3, 1.2, 5.0 / 3},
          {4.2, 7.0 / 3, 1.2, 5.0 / 3},
          {5.4, 7.0 / 3, 0.6, 5.0 / 3}}},
        {"unusable sizes keep empty tiles at the origin",
         {3, -1, kNaN, 1},
         {10, 10, 40, 40},
         {{10, 10, 30, 40}, {10, 10, 0, 0}, {10, 10, 0, 0}, {40, 10, 10, 40}}},
        {"infinite size is unusable", {kInf, 1}, {0, 0, 10, 10}, {{0, 0, 0, 0}, {0, 0, 10, 10}}},
        {"all zeros", {0, 0}, {3, 4, 10, 10}, {{3, 4, 0, 0}, {3, 4, 0, 0}}},
        {"zero width", {1, 2}, {3, 4, 0, 10}, {{3, 4, 0, 0}, {3, 4, 0, 0}}},
        {"zero height", {1, 2}, {3, 4, 10, 0}, {{3, 4, 0, 0}, {3, 4, 0, 0}}},
        {"NaN width", {1}, {3, 4, kNaN, 10}, {{3, 4, 0, 0}}},
        {"negative width is normalized", {1}, {10, 0, -4, 2}, {{6, 0, 4, 2}}},
        {"negative height is normalized", {1, 1}, {0, 10, 2, -4}, {{0, 6, 2, 2}, {0, 8, 2, 2}}},
        {"empty tiles use the origin as given", {0}, {10, 0, -4, 2}, {{10, 0, 0, 0}}},
    };
    for (const auto& c : cases) expectRects(Treemap::layout(c.sizes, c.in), c.expected, c.what);
}

TEST(Treemap, EqualSizesInASquareAreSquares) {
    const std::vector<double> sizes(16, 1.0);
    const auto rects = Treemap::layout(sizes, {0, 0, 100, 100});
    // Each tile gets 10000/16 = 625, which is 25 by 25 when square.
    for (const auto& r : rects) {
        EXPECT_NEAR(r.width, 25, 1e-9);
        EXPECT_NEAR(r.height, 25, 1e-9);
    }
}

// On random inputs: every tile inside the bounds, areas proportional to the sizes, tiles not overlapping and
// covering the whole rectangle, and tiles close to square on the whole.
TEST(Treemap, RandomLayoutsTileTheRectangle) {
    // The fixed seed repeats the same layouts from run to run, so a reported round can be
    // reproduced.
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> sizeDist(0.5, 100);
    std::uniform_int_distribution<int> countDist(1, 40);
    for (int round = 0; round < 200; ++round) {
        std::vector<double> sizes(static_cast<std::size_t>(countDist(rng)));
        for (auto& s : sizes) s = sizeDist(rng);
        // Sorting through reverse iterators gives descending order, which the aspect ratio bound
        // at the end of the round relies on.
        std::sort(sizes.rbegin(), sizes.rend());
        // An origin away from zero, negative on one axis, exposes a layout that forgets to add the
        // offset.
        const Rect bounds{-20, 7, 640, 360};
        const auto rects = Treemap::layout(sizes, bounds);
        ASSERT_EQ(rects.size(), sizes.size());

        double total = 0;
        for (double s : sizes) total += s;
        const double boundsArea = bounds.width * bounds.height;
        double covered = 0;
        double weightedRatio = 0;  // aspect ratios weighted by area
        for (std::size_t k = 0; k < rects.size(); ++k) {
            const auto& r = rects[k];
            const double eps = 1e-6;
            EXPECT_GE(r.x, bounds.x - eps);
            EXPECT_GE(r.y, bounds.y - eps);
            EXPECT_LE(r.x + r.width, bounds.x + bounds.width + eps);
            EXPECT_LE(r.y + r.height, bounds.y + bounds.height + eps);
            const double area = r.width * r.height;
            EXPECT_NEAR(area, boundsArea * sizes[k] / total, 1e-6 * boundsArea)
                << "round " << round << " #" << k;
            covered += area;
            // The larger of the two quotients is at least 1 whichever side is longer. Weighting by
            // area keeps a thin sliver from dominating the average.
            weightedRatio += area * std::max(r.width / r.height, r.height / r.width);
            for (std::size_t m = k + 1; m < rects.size(); ++m) {
                const auto& o = rects[m];
                // The shared extent on an axis is the nearer right edge minus the farther left
                // edge, negative when the tiles are apart. Neighbours touch along an edge with an
                // extent near zero, so an overlap needs both axes to be clearly positive.
                const double overlapW = std::min(r.x + r.width, o.x + o.width) - std::max(r.x, o.x);
                const double overlapH = std::min(r.y + r.height, o.y + o.height) - std::max(r.y, o.y);
                EXPECT_FALSE(overlapW > 1e-6 && overlapH > 1e-6)
                    << "round " << round << " #" << k << " #" << m;
            }
        }
        // With no overlaps and no tile outside the bounds, a matching sum of areas means that no
        // gap is left.
        EXPECT_NEAR(covered, boundsArea, 1e-6 * boundsArea);
        // Sorted sizes stay close to square on the whole (slicing 40 of them into strips would average ratios
        // in the tens); the last, leftover row may still be thin.
        EXPECT_LT(weightedRatio / covered, 3) << "round " << round;
    }
}

TEST(Treemap, KeepsInputOrderWhateverThePlacement) {
    // Ascending sizes: the smallest comes first and is placed first, the result still follows the input.
    const std::vector<double> sizes{1, 2, 3, 10};
    // The area 16 by 1 equals the sum of the sizes, so a tile's area can be compared with its size
    // directly.
    const auto rects = Treemap::layout(sizes, {0, 0, 16, 1});
    ASSERT_EQ(rects.size(), 4u);
    for (std::size_t k = 0; k < sizes.size(); ++k)
        EXPECT_NEAR(rects[k].width * rects[k].height, sizes[k], 1e-9);
    EXPECT_NEAR(rects[0].x, 0, 1e-9);
}

}  // namespace
}  // namespace korvista
