#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Storage/Volumes.hpp"

namespace korvista {

class DiskIndex;

// A file, folder or mounted disk image worth offering for removal, and why. Dates are seconds since 1970.
struct CleanupCandidate {
    enum class Kind { installer, largeFile, oldDownload, xcodeArchive, iosBackup, oldDiskImageMount };

    std::filesystem::path url;
    Kind kind = Kind::largeFile;
    uint64_t bytes = 0;  // allocated bytes (summed for a folder), or the used space of a mounted image
    std::optional<double> lastOpened;
    std::optional<double> modified;

    std::string id() const { return url.string(); }
    friend bool operator==(const CleanupCandidate&, const CleanupCandidate&) = default;
};

inline constexpr std::array kCleanupCandidateKindNames{
    std::pair{CleanupCandidate::Kind::installer, std::string_view{"installer"}},
    std::pair{CleanupCandidate::Kind::largeFile, std::string_view{"largeFile"}},
    std::pair{CleanupCandidate::Kind::oldDownload, std::string_view{"oldDownload"}},
    std::pair{CleanupCandidate::Kind::xcodeArchive, std::string_view{"xcodeArchive"}},
    std::pair{CleanupCandidate::Kind::iosBackup, std::string_view{"iosBackup"}},
    std::pair{CleanupCandidate::Kind::oldDiskImageMount, std::string_view{"oldDiskImageMount"}}};
std::string_view toString(CleanupCandidate::Kind kind);
// When one path is found twice the kind with the lower number stays: an installer beats an old download,
// which beats a large file.
int precedence(CleanupCandidate::Kind kind);

// Finds large and stale files, old downloads, installers, archives, device backups and old mounted disk
// images in the user's folders, by walking the disk or by reading a disk index of the home folder. One
// object per scan job; `cancel()` may come from any thread while a scan blocks its caller.
class LargeFilesScanner {
public:
    // Fraction from 0 to 1 and the name being read.
    using Progress = std::function<void(double fraction, const std::string& text)>;

    // The folders the rules name. The defaults are this user's: the home folder, the named folders of
    // user-dirs.dirs, and the folders where the desktop mounts disk images (/media/$USER, /run/media/$USER,
    // /mnt).
    struct Places {
        std::filesystem::path home;
        std::filesystem::path downloads;
        std::filesystem::path desktop;
        std::filesystem::path documents;
        std::filesystem::path videos;
        std::vector<std::filesystem::path> imageMountFolders;
    };
    static Places defaultPlaces();
    // Downloads, Desktop, Documents and Videos of this user, then the home folder.
    static std::vector<std::filesystem::path> defaultRoots();

    explicit LargeFilesScanner(std::vector<std::filesystem::path> roots, Places places = defaultPlaces(),
                               platform::VolumeSource& volumes = platform::VolumeSource::system());
    LargeFilesScanner(const LargeFilesScanner&) = delete;
    LargeFilesScanner& operator=(const LargeFilesScanner&) = delete;

    void cancel();

    // Walks the roots, then the archive, backup and disk-image places. A cancelled scan returns what it had
    // recorded. Largest first, equal sizes by path.
    std::vector<CleanupCandidate> scan(uint64_t minimumLargeFileBytes, const Progress& progress = {});
    // The same candidates from a disk index of the home folder; only the backups and disk images are read
    // from the disk. Cancelled during the index walk: empty.
    std::vector<CleanupCandidate> scan(const DiskIndex& index, uint64_t minimumLargeFileBytes,
                                       const Progress& progress = {});

    const std::vector<std::filesystem::path>& roots() const { return roots_; }

private:
    struct Found;
    bool isCancelled() const;
    std::vector<std::filesystem::path> uniqueExistingRoots() const;
    void scanTree(const std::filesystem::path& root, int phase, int phases, uint64_t minimum,
                  const std::vector<std::string>& coveredRoots, Found& found, const Progress& progress);
    void scanXcodeArchives(Found& found);
    void scanIOSBackups(Found& found);
    void scanDiskImageMounts(Found& found);
    std::optional<uint64_t> recursiveAllocatedSize(const std::string& path, std::optional<uint64_t> device);

    std::vector<std::filesystem::path> roots_;
    Places places_;
    platform::VolumeSource& volumes_;
    mutable std::mutex lock_;
    bool cancelled_ = false;
};

}  // namespace korvista

template <>
struct std::hash<korvista::CleanupCandidate> {
    std::size_t operator()(const korvista::CleanupCandidate& c) const noexcept;
};
