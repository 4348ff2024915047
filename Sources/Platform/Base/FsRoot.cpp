/*
 * Maps absolute machine paths to files below a base folder and does small reads there. The reads,
 * link lookups, listings and existence checks all go through path() first, so the base alone
 * decides which tree they see. Files and folders that cannot be read give an empty result.
 */
#include "Platform/Base/FsRoot.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "Platform/Base/DirEntries.hpp"
#include "Platform/Base/FileDescriptor.hpp"
#include "Platform/Base/Files.hpp"

namespace korvista::platform {

const FsRoot& FsRoot::system() {
    static const FsRoot root;
    return root;
}

std::filesystem::path FsRoot::path(std::string_view absolute) const {
    if (base_.empty()) return std::filesystem::path(absolute);
    while (!absolute.empty() && absolute.front() == '/') absolute.remove_prefix(1);
    // The leading slashes had to go, because joining an absolute path would discard base_. With
    // base "/tmp/t", "/proc/stat" becomes "/tmp/t/proc/stat".
    return base_ / std::filesystem::path(absolute);
}

std::optional<std::string> FsRoot::read(std::string_view absolute, std::size_t limit) const {
    return readFile(path(absolute), limit);
}

std::optional<std::string> FsRoot::readLine(std::string_view absolute) const {
    auto text = read(absolute, 65536);
    if (!text) return std::nullopt;
    // Text without a newline is returned whole, so empty text gives an empty string, not nothing.
    if (const auto nl = text->find('\n'); nl != std::string::npos) text->resize(nl);
    return text;
}

std::optional<std::string> FsRoot::readLink(std::string_view absolute) const {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(path(absolute), ec);
    if (ec) return std::nullopt;
    return target.string();
}

std::vector<std::string> FsRoot::list(std::string_view absolute) const {
    // Listed with one open and getdents64: the samplers list /sys folders on every tick, and a directory
    // stream costs three more calls and a path object per entry.
    std::vector<std::string> names;
    const FileDescriptor dir(::open(path(absolute).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return names;
    char buffer[8192];
    listEntries(dir.get(), buffer, sizeof buffer,
                [&](std::string_view name, unsigned char) { names.emplace_back(name); });
    // getdents64 promises no order. The sort is bytewise, so "hwmon10" comes before "hwmon2".
    std::sort(names.begin(), names.end());
    return names;
}

bool FsRoot::exists(std::string_view absolute) const {
    std::error_code ec;
    // With the error code an unreadable path gives false and does not throw; a dangling link is
    // false too.
    return std::filesystem::exists(path(absolute), ec);
}

}  // namespace korvista::platform
