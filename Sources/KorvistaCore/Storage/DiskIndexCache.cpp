/*
 * Turns a scan root into the paths of its index and growth files. The named roots all end in
 * location(), which puts an optional key into both file names: none for the home folder, a hash
 * for the startup disk and for volumes. mountedVolume() first asks the system, reading the mount
 * table and then matching the device against the udev links, and hands path and UUID to volume().
 * No state is kept between calls, and the cache files themselves are not touched here.
 */
#include "KorvistaCore/Storage/DiskIndexCache.hpp"

#include <cstdint>
#include <vector>

#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "KorvistaCore/Util/Paths.hpp"
#include "Platform/Base/Files.hpp"

namespace korvista {
namespace fs = std::filesystem;

namespace {

// mountinfo writes blanks, tabs, newlines and backslashes in paths as octal escapes.
std::string unescapeMountPath(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Three octal digits must follow the backslash, otherwise it is copied as it stands. For
        // "\040" the value is 0 * 64 + 4 * 8 + 0 = 32, a blank.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7' && s[i + 2] >= '0' &&
            s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            out += static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The results are views into `line`, so its text must outlive them. Runs of blanks give no empty
// fields.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

struct MountEntry {
    std::string device;  // "major:minor"
    std::string source;
};

// The mount whose mount point is exactly `path`; the last one listed wins, as it hides those below it.
std::optional<MountEntry> mountAt(const std::string& path, const platform::FsRoot& fsRoot) {
    const auto text = fsRoot.read("/proc/self/mountinfo");
    if (!text) return std::nullopt;
    std::optional<MountEntry> found;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        // At npos, nl + 1 wraps to 0, so without this test a last line with no newline would be
        // read for ever.
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        const auto f = fields(line);
        if (f.size() < 5 || unescapeMountPath(f[4]) != path) continue;
        MountEntry entry;
        entry.device = std::string(f[2]);
        // The number of optional fields before the lone "-" varies, so the source is found from
        // the dash: the type comes one field after it, the source two.
        for (std::size_t i = 5; i + 2 < f.size(); ++i)
            if (f[i] == "-") {
                entry.source = unescapeMountPath(f[i + 2]);
                break;
            }
        found = entry;
    }
    return found;
}

// The file-system UUID of a block device, from the udev links; nothing for devices without one.
std::optional<std::string> uuidOf(const MountEntry& mount, const platform::FsRoot& fsRoot) {
    const std::string sourceName = platform::baseName(mount.source);
    for (const auto& uuid : fsRoot.list("/dev/disk/by-uuid")) {
        const auto target = fsRoot.readLink("/dev/disk/by-uuid/" + uuid);
        if (!target) continue;
        const std::string name = platform::baseName(*target);
        if (!sourceName.empty() && name == sourceName) return uuid;
        // The names differ when the source is a mapper name and the link leads to "dm-0"; the
        // device number still matches then.
        const auto dev = fsRoot.readLine("/sys/class/block/" + name + "/dev");
        if (dev && *dev == mount.device) return uuid;
    }
    return std::nullopt;
}

}  // namespace

fs::path DiskIndexCache::folder() {
    return Paths::caches();
}

std::string DiskIndexCache::stableHash(std::string_view text) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        // Without the cast a signed char above 0x7F would be sign-extended and change the upper
        // hash bits too.
        hash ^= static_cast<uint8_t>(c);
        hash *= 0x100000001b3ULL;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    // Digits come out lowest first, so each goes in front. The loop runs at least once, so a hash
    // of 0 gives "0".
    do {
        out.insert(out.begin(), digits[hash & 0xF]);
        hash >>= 4;
    } while (hash != 0);
    return out;
}

DiskIndexCache::Location DiskIndexCache::location(const fs::path& root, const std::optional<std::string>& key,
                                                  const fs::path& folder) {
    // A key "ab12" gives "diskindex-ab12.bin" and "growth-ab12.json"; no key gives "diskindex.bin"
    // and "growth.json".
    const std::string suffix = key ? "-" + *key : std::string();
    return Location{root, folder / ("diskindex" + suffix + ".bin"), folder / ("growth" + suffix + ".json")};
}

DiskIndexCache::Location DiskIndexCache::home(const fs::path& folder) {
    return location(standardizedPath(Paths::home()), std::nullopt, folder);
}

DiskIndexCache::Location DiskIndexCache::startupDisk(const fs::path& folder) {
    return location(fs::path("/"), stableHash("/"), folder);
}

DiskIndexCache::Location DiskIndexCache::volume(std::string_view path, const std::optional<std::string>& uuid,
                                                const fs::path& folder) {
    const std::string keyText = std::string(path) + "|" + uuid.value_or(std::string());
    return location(standardizedPath(fs::path(std::string(path))), stableHash(keyText), folder);
}

std::optional<DiskIndexCache::Location> DiskIndexCache::mountedVolume(std::string_view path,
                                                                      const fs::path& folder,
                                                                      const platform::FsRoot& fsRoot) {
    if (path.empty()) return std::nullopt;
    // mountAt() compares whole strings and volume() hashes the text, so one spelling of the path
    // has to serve both.
    const std::string standardized = standardizedPath(fs::path(std::string(path))).string();
    if (!fsRoot.exists(standardized)) return std::nullopt;
    const auto mount = mountAt(standardized, fsRoot);
    if (!mount) return std::nullopt;
    return volume(standardized, uuidOf(*mount, fsRoot), folder);
}

}  // namespace korvista
