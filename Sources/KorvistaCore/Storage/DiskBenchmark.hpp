#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

namespace korvista {

// The sequential write and read speed of the disk that holds the user's caches folder: a test file written
// in 8 MiB blocks of random data past the page cache, synced, read back past the cache, and removed. One
// object runs one test at a time; `cancel()` may come from another thread.
class DiskBenchmark {
public:
    static constexpr uint64_t blockSize = 8'388'608;

    struct Result {
        double date = 0;  // when the test ended, seconds since 1970
        uint64_t bytes = 0;
        double writeMBps = 0;  // MB of 1,000,000 bytes per second
        double readMBps = 0;
        friend bool operator==(const Result&, const Result&) = default;
    };

    struct Failure {
        enum class Kind { notEnoughSpace, io, cancelled };
        Kind kind = Kind::io;
        uint64_t needed = 0;  // notEnoughSpace: the test size
        uint64_t free = 0;    // notEnoughSpace: the free space found
        std::string message;  // io: the system's text
        // The text shown to the user.
        std::string description() const;
        friend bool operator==(const Failure&, const Failure&) = default;
    };

    using Outcome = std::variant<Result, Failure>;
    using Progress = std::function<void(double fraction, const std::string& phase)>;
    // Bytes an ordinary user may still write in the folder's file system.
    using FreeSpace = std::function<uint64_t(const std::filesystem::path& folder)>;
    // Told the test file's path just before the file is made, so a caller can remove it if it is stopped.
    using WillCreate = std::function<void(const std::filesystem::path& file)>;

    // $XDG_CACHE_HOME/Korvista.
    static std::filesystem::path defaultFolder();
    // statvfs: f_bavail × f_frsize; 0 when it cannot be read.
    static uint64_t availableSpace(const std::filesystem::path& folder);

    // `tryDirect` false takes the buffered way that file systems refusing direct I/O get.
    explicit DiskBenchmark(std::filesystem::path folder = defaultFolder(),
                           FreeSpace freeSpace = availableSpace, bool tryDirect = true);
    DiskBenchmark(const DiskBenchmark&) = delete;
    DiskBenchmark& operator=(const DiskBenchmark&) = delete;

    void cancel();
    // Blocks for the length of the test; `bytes` is rounded down to whole blocks.
    Outcome run(uint64_t bytes, const Progress& progress = {}, const WillCreate& willCreate = {});

private:
    bool isCancelled() const;

    std::filesystem::path folder_;
    FreeSpace freeSpace_;
    bool tryDirect_;
    mutable std::mutex lock_;
    bool cancelled_ = false;
};

void to_json(nlohmann::json& j, const DiskBenchmark::Result& r);
void from_json(const nlohmann::json& j, DiskBenchmark::Result& r);  // throws on a missing or mistyped key

}  // namespace korvista
