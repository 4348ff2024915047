/*
 * Gives tests a file-system root to read instead of the machine's own: a captured tree as it
 * stands, or a private writable copy. Readers take the FsRoot from root(), and write() and link()
 * change the copy between two readings. The copy is deleted with its HardwareTree, so that object
 * must outlive whatever still reads through the root.
 */
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "Platform/Base/FsRoot.hpp"
#include "Support/TestEnv.hpp"

namespace korvista::test {

// A captured tree of Tests/Fixtures/Hardware.
inline platform::FsRoot hardwareFixture(std::string_view name) {
    return platform::FsRoot(std::filesystem::path(KORVISTA_FIXTURES) / "Hardware" / std::string(name));
}

// A writable copy of a captured tree (or an empty tree), for readings that change between two calls.
class HardwareTree {
public:
    explicit HardwareTree(std::string_view fixture = {}) {
        // The process id separates test processes running side by side, the counter the trees
        // within one process.
        static std::atomic<int> counter{0};
        base_ = std::filesystem::path(homeDir()) /
                ("hardware-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(base_);
        if (!fixture.empty())
            std::filesystem::copy(
                hardwareFixture(fixture).base(), base_,
                std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    }
    ~HardwareTree() {
        // The error code keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(base_, ec);
    }
    // Two objects sharing a directory would each delete it.
    HardwareTree(const HardwareTree&) = delete;
    HardwareTree& operator=(const HardwareTree&) = delete;

    HardwareTree& write(std::string_view absolute, std::string_view contents) {
        const auto p = root().path(absolute);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary | std::ios::trunc) << contents;
        return *this;
    }
    HardwareTree& link(std::string_view absolute, std::string_view target) {
        const auto p = root().path(absolute);
        std::filesystem::create_directories(p.parent_path());
        // create_symlink fails on an existing name, so an earlier entry is removed first.
        std::filesystem::remove(p);
        std::filesystem::create_symlink(std::string(target), p);
        return *this;
    }
    platform::FsRoot root() const { return platform::FsRoot(base_); }

private:
    std::filesystem::path base_;
};

}  // namespace korvista::test
