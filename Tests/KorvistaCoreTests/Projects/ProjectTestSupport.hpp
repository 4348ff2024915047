#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "Support/TestEnv.hpp"

namespace korvista::test {

// A fresh folder inside the test run's home, removed again with the object.
class TempFolder {
public:
    explicit TempFolder(std::string_view name = "tree") {
        std::string templ = homeDir() + "/" + std::string(name) + "-XXXXXX";
        path_ = ::mkdtemp(templ.data());
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

    // Writes a file below the folder, creating its parent folders.
    void write(const std::string& relative, std::string_view bytes) const {
        const auto file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }
    void mkdir(const std::string& relative) const { std::filesystem::create_directories(path_ / relative); }
    void symlink(const std::string& target, const std::string& relative) const {
        const auto link = path_ / relative;
        std::filesystem::create_directories(link.parent_path());
        std::filesystem::create_symlink(target, link);
    }

private:
    std::filesystem::path path_;
};

// The bytes of a /proc/<pid>/cmdline: every argument followed by a zero byte.
inline std::string cmdline(const std::vector<std::string>& arguments) {
    std::string out;
    for (const auto& a : arguments) {
        out += a;
        out += '\0';
    }
    return out;
}

}  // namespace korvista::test
