/*
 * Takes one file through a fixed sequence of create, write, finishWriting, openForReading and
 * read, on a single descriptor. The flag direct_ ties the steps together: when the file system
 * refuses O_DIRECT at creation or at a block's first write, it turns false, and the cache drop and
 * the second open then follow the buffered way. Both transfer loops go on after a partial transfer
 * or an interrupted call.
 */
#include "Platform/Storage/SpeedTestFile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace korvista::platform {

namespace {
constexpr int kCommonFlags = O_NOFOLLOW | O_CLOEXEC;
}  // namespace

void SpeedTestFile::AlignedFree::operator()(void* p) const {
    std::free(p);
}

SpeedTestFile::Buffer SpeedTestFile::alignedBuffer(std::size_t size) {
    void* raw = nullptr;
    // posix_memalign returns its error code instead of throwing, so a failure becomes an empty
    // Buffer. Its memory has to go back through free, hence the custom deleter.
    if (::posix_memalign(&raw, alignment, size) != 0) return nullptr;
    return Buffer(static_cast<char*>(raw));
}

SpeedTestFile::SpeedTestFile(std::filesystem::path path, bool direct)
    : path_(std::move(path)), direct_(direct) {}

SpeedTestFile::~SpeedTestFile() {
    fd_.reset();
    ::unlink(path_.c_str());
}

int SpeedTestFile::create() {
    fd_.reset(
        ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | (direct_ ? O_DIRECT : 0) | kCommonFlags, 0600));
    if (!fd_ && errno == EINVAL && direct_) {
        ::unlink(path_.c_str());  // some file systems refuse the flag only after making the file
        direct_ = false;
        fd_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | kCommonFlags, 0600));
    }
    return fd_ ? 0 : errno;
}

int SpeedTestFile::write(const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_.get(), data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        // Only a refusal before any byte of this block has moved switches modes: after 4096 of
        // 8192 bytes, EINVAL is returned as a failure.
        if (n < 0 && errno == EINVAL && direct_ && done == 0) {
            // The file system opened the file for direct I/O but refuses the writes: go on buffered.
            const int flags = ::fcntl(fd_.get(), F_GETFL);
            if (flags < 0 || ::fcntl(fd_.get(), F_SETFL, flags & ~O_DIRECT) != 0) return EINVAL;
            direct_ = false;
            continue;
        }
        if (n < 0) return errno;
        if (n == 0) return endedEarly;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

void SpeedTestFile::finishWriting() {
    ::fsync(fd_.get());
    // The kernel drops only pages that are already on disk, so the fsync has to come first.
    if (!direct_) ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_DONTNEED);
    fd_.reset();
}

int SpeedTestFile::openForReading() {
    fd_.reset();
    fd_.reset(::open(path_.c_str(), O_RDONLY | (direct_ ? O_DIRECT : 0) | kCommonFlags));
    return fd_ ? 0 : errno;
}

int SpeedTestFile::read(char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd_.get(), data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return endedEarly;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace korvista::platform
