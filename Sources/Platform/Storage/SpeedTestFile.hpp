#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "Platform/Base/FileDescriptor.hpp"

namespace korvista::platform {

// The file of the disk speed test: written whole block by block, synced, then read back, both past the page
// cache where the file system takes direct I/O (elsewhere buffered, and dropped from the cache before the
// read). Removed when the object goes, whatever happened. Failures are errno values, or `endedEarly`.
class SpeedTestFile {
public:
    static constexpr int endedEarly = -1;  // a read or write that moved nothing
    static constexpr std::size_t alignment = 4096;

    // A buffer of `size` bytes aligned for direct I/O; none when memory is short.
    struct AlignedFree {
        void operator()(void* p) const;
    };
    using Buffer = std::unique_ptr<char, AlignedFree>;
    static Buffer alignedBuffer(std::size_t size);

    // `direct` false takes the buffered way from the start.
    SpeedTestFile(std::filesystem::path path, bool direct);
    ~SpeedTestFile();
    SpeedTestFile(const SpeedTestFile&) = delete;
    SpeedTestFile& operator=(const SpeedTestFile&) = delete;

    // Makes the file (mode 0600, never through a link, never over an existing one). 0 or errno.
    int create();
    // Writes all `size` bytes from the current offset. 0 or a failure.
    int write(const char* data, std::size_t size);
    // Syncs, lets the page cache drop what a buffered write left there, and closes.
    void finishWriting();
    // Opens the file again for the read back. 0 or errno.
    int openForReading();
    // Reads `size` bytes. 0 or a failure.
    int read(char* data, std::size_t size);
    // Whether the test runs past the page cache.
    bool direct() const { return direct_; }

private:
    std::filesystem::path path_;
    bool direct_;
    FileDescriptor fd_;
};

}  // namespace korvista::platform
