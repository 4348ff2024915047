#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Base/FsRoot.hpp"
#include "Platform/Desktop/AppEntries.hpp"
#include "Platform/Desktop/InstalledPrograms.hpp"

namespace korvista {

class TrashGuard;

// One measured file or folder that belongs to an app or a developer tool.
struct StorageLocation {
    enum class Kind {
        bundle,
        applicationSupport,
        caches,
        containers,
        groupContainers,
        logs,
        savedState,
        preferences,
        webData,
        developer,
        other
    };

    std::string path;
    Kind kind = Kind::other;
    uint64_t bytes = 0;  // allocated bytes
    bool isSafeToClean = false;

    const std::string& id() const { return path; }
    friend bool operator==(const StorageLocation&, const StorageLocation&) = default;
};

inline constexpr std::array kStorageLocationKindNames{
    std::pair{StorageLocation::Kind::bundle, std::string_view{"bundle"}},
    std::pair{StorageLocation::Kind::applicationSupport, std::string_view{"applicationSupport"}},
    std::pair{StorageLocation::Kind::caches, std::string_view{"caches"}},
    std::pair{StorageLocation::Kind::containers, std::string_view{"containers"}},
    std::pair{StorageLocation::Kind::groupContainers, std::string_view{"groupContainers"}},
    std::pair{StorageLocation::Kind::logs, std::string_view{"logs"}},
    std::pair{StorageLocation::Kind::savedState, std::string_view{"savedState"}},
    std::pair{StorageLocation::Kind::preferences, std::string_view{"preferences"}},
    std::pair{StorageLocation::Kind::webData, std::string_view{"webData"}},
    std::pair{StorageLocation::Kind::developer, std::string_view{"developer"}},
    std::pair{StorageLocation::Kind::other, std::string_view{"other"}}};
std::string_view toString(StorageLocation::Kind kind);

// One app's (or one developer tool's) use of the disk. Dates are seconds since 1970.
struct AppDiskUsage {
    std::string id;                         // an app: its desktop entry's path; a developer cache: "dev:…"
    std::string name;                       // the entry's Name=, or the cache's title
    std::optional<std::string> bundlePath;  // the installed program
    std::optional<std::string> bundleID;    // the desktop id
    std::optional<double> lastUsed;         // the installed program's access time
    std::vector<StorageLocation> locations;

    uint64_t totalBytes() const;
    uint64_t cleanableBytes() const;
    friend bool operator==(const AppDiskUsage&, const AppDiskUsage&) = default;
};

// Measures every app of the desktop (its installed program and its folders in the user's data, cache and
// configuration folders, its Flatpak or snap data) and the download and build caches of developer tools.
// One object per scan; `cancel()` may come from any thread while `scan` blocks its caller.
class StorageScanner {
public:
    using Progress = std::function<void(double fraction, const std::string& item)>;

    // What a scan reads. The defaults are this machine and this user.
    struct Sources {
        std::shared_ptr<platform::AppEntries> entries;
        std::shared_ptr<platform::ProgramLocator> locator;
        platform::FsRoot root;  // where the installed programs are measured
        std::filesystem::path home;
        std::filesystem::path dataHome;
        std::filesystem::path cacheHome;
        std::filesystem::path configHome;
        static Sources system();
    };

    struct TrashResult {
        uint64_t freed = 0;
        std::map<std::string, std::string> failures;  // path -> message
    };

    StorageScanner();
    explicit StorageScanner(Sources sources);
    StorageScanner(const StorageScanner&) = delete;
    StorageScanner& operator=(const StorageScanner&) = delete;

    void cancel();
    // Largest first; a cancelled scan returns what it measured, without the developer caches.
    std::vector<AppDiskUsage> scan(const Progress& progress = {});

    // Moves the locations to the Trash, each beneath the home folder and only when the clean-up guard allows
    // its path: an app's name can name a folder the desktop shares, or the program's own.
    static TrashResult moveToTrash(const std::vector<StorageLocation>& locations);
    static TrashResult moveToTrash(const std::vector<StorageLocation>& locations,
                                   const std::filesystem::path& home);
    static TrashResult moveToTrash(const std::vector<StorageLocation>& locations, const TrashGuard& guard);

    // A name that may be used as a folder name: not empty, no leading dot, no "/", ":" or NUL, no blanks at
    // either end.
    static bool isSafeFolderName(std::string_view name);
    // Folders the desktop shares among apps ("applications", "icons", "fonts", ...): nobody's.
    static bool isSharedFolderName(std::string_view name);

private:
    struct DevCache {
        std::string id;
        std::string name;
        std::filesystem::path path;
        bool safe = false;
    };
    bool isCancelled() const;
    std::vector<DevCache> developerCaches() const;
    std::vector<StorageLocation> locations(const platform::DesktopEntry& entry,
                                           const std::optional<platform::InstalledProgram>& program);
    std::optional<StorageLocation> measure(const std::string& path, StorageLocation::Kind kind, bool safe);
    std::optional<uint64_t> directoryAllocatedSize(const std::string& path);
    uint64_t programBytes(const platform::InstalledProgram& program);

    Sources sources_;
    mutable std::mutex lock_;
    bool cancelled_ = false;
};

}  // namespace korvista

template <>
struct std::hash<korvista::StorageLocation> {
    std::size_t operator()(const korvista::StorageLocation& l) const noexcept;
};
