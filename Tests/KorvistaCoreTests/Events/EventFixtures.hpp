/*
 * Gives the journal tests their inputs: the text of a fixture file, the base of its time stamps,
 * and a small temporary tree whose desktop entries can be looked up by app.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "KorvistaCore/Events/JournalJson.hpp"
#include "Platform/Desktop/AppEntries.hpp"
#include "Support/TempTree.hpp"
#include "Support/TestEnv.hpp"

namespace korvista::test {

// Reads the bytes unchanged. A file that can't be opened raises no error here: the result is then
// an empty string.
inline std::string eventFixture(const std::string& name) {
    std::ifstream in(std::filesystem::path(KORVISTA_FIXTURES) / "Events" / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline constexpr double kFixtureBase = 1700000000;  // the stamps of the journal fixtures count from here

// Desktop entries of the apps the journal fixtures name.
struct FixtureApps {
    // Declared before the entries, so it is destroyed after them.
    TempTree tree;
    std::unique_ptr<platform::AppEntries> entries;
    FixtureApps() {
        tree.file("/usr/bin/editor", "#!/bin/sh\n")
            .file("/data/applications/org.example.Editor.desktop",
                  "[Desktop Entry]\nType=Application\nName=Editor\nExec=/usr/bin/editor %F\n")
            .file("/data/applications/org.example.Viewer.desktop",
                  "[Desktop Entry]\nType=Application\nName=Viewer\nExec=viewer\n");
        entries = std::make_unique<platform::AppEntries>(tree.root(), std::vector<std::string>{"/data"});
    }
};

}  // namespace korvista::test
