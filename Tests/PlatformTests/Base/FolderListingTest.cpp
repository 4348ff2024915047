#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Base/FolderListing.hpp"
#include "Support/TempTree.hpp"

using namespace korvista::platform;

namespace {

std::size_t openDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

}  // namespace

// Whether the walk runs to the end or is stopped deep inside, it leaves none of the folders it held open on
// the way down; hidden names are left out.
TEST(FolderListing, WalkLeavesNoFolderOpenHoweverItEnds) {
    korvista::test::TempTree tree;
    tree.file("/a/b/c/deep.txt", "x").file("/a/.hidden/inside.txt", "y");
    const std::string root = tree.root().path("/").string();
    struct Case {
        const char* name;
        std::string stopAt;  // empty: to the end
        std::vector<std::string> visited;
    };
    const Case cases[] = {
        {"to the end", "", {"a", "b", "c", "deep.txt"}},
        {"stopped with four folders open", "deep.txt", {"a", "b", "c", "deep.txt"}},
        {"stopped near the top", "b", {"a", "b"}},
    };
    const std::size_t before = openDescriptors();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> visited;
        listing::walkTree(root, false, [&](const listing::WalkEntry& entry) {
            visited.emplace_back(entry.name);
            return entry.name == c.stopAt ? listing::Step::stop : listing::Step::enter;
        });
        EXPECT_EQ(visited, c.visited);
        EXPECT_EQ(openDescriptors(), before);
    }
}
