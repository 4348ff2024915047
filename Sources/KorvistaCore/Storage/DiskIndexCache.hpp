#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Base/FsRoot.hpp"

namespace korvista {

// Where the index and growth files of each scan root live. The application writes them and the command-line
// tool reads them, so both compute the same names: a fixed folder and a hash that is the same in every
// process.
class DiskIndexCache {
public:
    struct Location {
        std::filesystem::path root;
        std::filesystem::path cacheURL;   // the index file
        std::filesystem::path growthURL;  // the growth file
        friend bool operator==(const Location&, const Location&) = default;
    };

    // $XDG_CACHE_HOME/at.quorvel.korvista; not created here.
    static std::filesystem::path folder();
    // 64-bit FNV-1a of the UTF-8 bytes, lower-case hexadecimal without leading zeros.
    static std::string stableHash(std::string_view text);

    static Location location(const std::filesystem::path& root, const std::optional<std::string>& key,
                             const std::filesystem::path& folder);
    static Location home(const std::filesystem::path& folder);
    static Location startupDisk(const std::filesystem::path& folder);
    // The key hashes the path exactly as given, a bar and the UUID (empty when none).
    static Location volume(std::string_view path, const std::optional<std::string>& uuid,
                           const std::filesystem::path& folder);
    // The location of the volume mounted at `path`; nothing when the path is not the root of a mounted
    // volume.
    static std::optional<Location> mountedVolume(std::string_view path, const std::filesystem::path& folder,
                                                 const platform::FsRoot& fs = platform::FsRoot::system());
};

}  // namespace korvista
