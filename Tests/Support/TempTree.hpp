/*
 * Builds a small file tree under the run's temporary home and hands it out as an FsRoot to be read
 * in place of "/". The methods that add entries map an absolute path through root(), create the
 * missing folders and return the tree, so calls can be chained. The destructor deletes it all, so
 * the object must outlive the use of its root.
 */
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "Platform/Base/FsRoot.hpp"
#include "Support/TestEnv.hpp"

namespace korvista::test {

// A throw-away folder standing for "/", for cases that a captured fixture tree does not cover.
class TempTree {
public:
    TempTree() {
        static std::atomic<int> counter{0};
        // The pid keeps parallel test processes apart, the counter the trees within one:
        // tree-4242-0, then tree-4242-1.
        base_ = std::filesystem::path(homeDir()) /
                ("tree-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(base_);
    }
    ~TempTree() {
        std::error_code ec;
        // The error_code overload reports a failure without throwing, which a destructor must not
        // do.
        std::filesystem::remove_all(base_, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    TempTree& file(std::string_view absolute, std::string_view contents) {
        const auto p = root().path(absolute);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << contents;
        return *this;
    }
    TempTree& link(std::string_view absolute, std::string_view target) {
        const auto p = root().path(absolute);
        std::filesystem::create_directories(p.parent_path());
        // The target is stored as given, without the base folder in front, and need not exist.
        std::filesystem::create_symlink(std::string(target), p);
        return *this;
    }
    // A named pipe, which a captured tree should never hold in place of a file.
    TempTree& pipe(std::string_view absolute) {
        const auto p = root().path(absolute);
        std::filesystem::create_directories(p.parent_path());
        // mkfifo fails on a name that exists, so an earlier entry goes first.
        std::filesystem::remove(p);
        ::mkfifo(p.c_str(), 0600);
        return *this;
    }
    TempTree& folder(std::string_view absolute) {
        std::filesystem::create_directories(root().path(absolute));
        return *this;
    }
    platform::FsRoot root() const { return platform::FsRoot(base_); }

private:
    std::filesystem::path base_;
};

inline platform::FsRoot fixtureRoot(std::string_view name) {
    return platform::FsRoot(std::filesystem::path(KORVISTA_FIXTURES) / "Platform" / std::string(name));
}

}  // namespace korvista::test
