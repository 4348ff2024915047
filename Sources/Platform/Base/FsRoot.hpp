#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvista::platform {

// A folder that stands for "/": the Linux backends read /proc, /sys and /etc through it, so tests can
// hand them small captured trees instead of this machine's.
class FsRoot {
public:
    FsRoot() = default;
    explicit FsRoot(std::filesystem::path base) : base_(std::move(base)) {}

    // The real root of this machine.
    static const FsRoot& system();

    // Maps an absolute path of the machine ("/proc/stat") to the file under this root.
    std::filesystem::path path(std::string_view absolute) const;

    // The whole file, or nothing when it cannot be read. Reads at most `limit` bytes.
    std::optional<std::string> read(std::string_view absolute, std::size_t limit = 16 << 20) const;
    // The first line of the file without its newline (sysfs attributes), or nothing.
    std::optional<std::string> readLine(std::string_view absolute) const;
    // The target of a symbolic link, or nothing.
    std::optional<std::string> readLink(std::string_view absolute) const;
    // The names in a folder, sorted; empty when it cannot be listed.
    std::vector<std::string> list(std::string_view absolute) const;
    bool exists(std::string_view absolute) const;

    bool isSystem() const { return base_.empty(); }
    const std::filesystem::path& base() const { return base_; }

private:
    std::filesystem::path base_;
};

}  // namespace korvista::platform
