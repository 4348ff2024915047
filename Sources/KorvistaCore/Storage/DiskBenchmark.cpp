#include "KorvistaCore/Storage/DiskBenchmark.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Model/RecordSupport.hpp"
#include "KorvistaCore/Util/Paths.hpp"

namespace korvista {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kAlignment = 4096;
constexpr int kCommonFlags = O_NOFOLLOW | O_CLOEXEC;

uint64_t monotonicNanos() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

bool fillRandom(void* buffer, std::size_t size) {
    auto* p = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::getrandom(p, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A random (version 4) UUID in its usual upper-case text form.
std::string newUUID() {
    unsigned char b[16] = {};
    fillRandom(b, sizeof b);
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kDigits[b[i] >> 4];
        out += kDigits[b[i] & 0xF];
    }
    return out;
}

double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct AlignedFree {
    void operator()(void* p) const { std::free(p); }
};

// Owns one descriptor.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Removes the test file on every way out of a run.
class RemoveAtEnd {
public:
    explicit RemoveAtEnd(fs::path path) : path_(std::move(path)) {}
    ~RemoveAtEnd() { ::unlink(path_.c_str()); }
    RemoveAtEnd(const RemoveAtEnd&) = delete;
    RemoveAtEnd& operator=(const RemoveAtEnd&) = delete;

private:
    fs::path path_;
};

DiskBenchmark::Failure ioFailure(std::string message) {
    DiskBenchmark::Failure f;
    f.kind = DiskBenchmark::Failure::Kind::io;
    f.message = std::move(message);
    return f;
}

DiskBenchmark::Failure systemFailure(int error) {
    return ioFailure(std::strerror(error));
}

// A short count is finished with further calls; only a failed call or an early end of the file fails.
constexpr const char* kEarlyEnd = "the test file ended early";

}  // namespace

std::string DiskBenchmark::Failure::description() const {
    switch (kind) {
        case Kind::notEnoughSpace: {
            const uint64_t tripled = needed > UINT64_MAX / 3 ? UINT64_MAX : needed * 3;
            return "The test needs " + Format::storage(tripled) + " free; the disk has " +
                   Format::storage(free) + ".";
        }
        case Kind::io: return "The test could not write to the disk: " + message;
        case Kind::cancelled: return "The test was stopped.";
    }
    return {};
}

fs::path DiskBenchmark::defaultFolder() {
    return Paths::cacheHome() / "Korvista";
}

uint64_t DiskBenchmark::availableSpace(const fs::path& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize ? st.f_frsize : st.f_bsize);
}

DiskBenchmark::DiskBenchmark(fs::path folder, FreeSpace freeSpace, bool tryDirect)
    : folder_(std::move(folder)),
      freeSpace_(freeSpace ? std::move(freeSpace) : FreeSpace(availableSpace)),
      tryDirect_(tryDirect) {}

void DiskBenchmark::cancel() {
    std::lock_guard guard(lock_);
    cancelled_ = true;
}

bool DiskBenchmark::isCancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}

DiskBenchmark::Outcome DiskBenchmark::run(uint64_t bytes, const Progress& progress,
                                          const WillCreate& willCreate) {
    {
        std::lock_guard guard(lock_);
        cancelled_ = false;
    }
    Paths::ensureFolder(folder_);  // a failure shows as no free space below
    const fs::path file = folder_ / ("speedtest-" + newUUID() + ".bin");
    const RemoveAtEnd removeAtEnd(file);

    const uint64_t free = freeSpace_(folder_);
    if (bytes > UINT64_MAX / 3 || 3 * bytes >= free) {
        Failure f;
        f.kind = Failure::Kind::notEnoughSpace;
        f.needed = bytes;
        f.free = free;
        return f;
    }

    void* raw = nullptr;
    if (::posix_memalign(&raw, kAlignment, blockSize) != 0) return systemFailure(ENOMEM);
    const std::unique_ptr<char, AlignedFree> buffer(static_cast<char*>(raw));
    std::memset(buffer.get(), 0, blockSize);
    if (!fillRandom(buffer.get(), blockSize)) return systemFailure(errno);
    const uint64_t blocks = bytes / blockSize;
    const auto cancelledFailure = [] {
        Failure f;
        f.kind = Failure::Kind::cancelled;
        return f;
    };

    // Past the page cache where the file system takes direct I/O; elsewhere buffered, synced and dropped
    // from the cache before the read.
    if (willCreate) willCreate(file);
    bool direct = tryDirect_;
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | (direct ? O_DIRECT : 0) | kCommonFlags, 0600);
    if (fd < 0 && errno == EINVAL && direct) {
        ::unlink(file.c_str());  // some file systems refuse the flag only after making the file
        direct = false;
        fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | kCommonFlags, 0600);
    }
    if (fd < 0) return systemFailure(errno);
    Descriptor out(fd);

    const uint64_t t0 = monotonicNanos();
    for (uint64_t k = 1; k <= blocks; ++k) {
        if (isCancelled()) return cancelledFailure();
        std::size_t done = 0;
        while (done < blockSize) {
            const ssize_t n = ::write(out.get(), buffer.get() + done, blockSize - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EINVAL && direct && done == 0) {
                // The file system opened the file for direct I/O but refuses the writes: go on buffered.
                const int flags = ::fcntl(out.get(), F_GETFL);
                if (flags < 0 || ::fcntl(out.get(), F_SETFL, flags & ~O_DIRECT) != 0)
                    return systemFailure(EINVAL);
                direct = false;
                continue;
            }
            if (n < 0) return systemFailure(errno);
            if (n == 0) return ioFailure(kEarlyEnd);
            done += static_cast<std::size_t>(n);
        }
        if (progress) progress(static_cast<double>(k) / static_cast<double>(blocks) * 0.5, "Writing");
    }
    ::fsync(out.get());
    const uint64_t t1 = monotonicNanos();
    if (!direct) ::posix_fadvise(out.get(), 0, 0, POSIX_FADV_DONTNEED);
    out.close();

    Descriptor in(::open(file.c_str(), O_RDONLY | (direct ? O_DIRECT : 0) | kCommonFlags));
    if (in.get() < 0) return systemFailure(errno);
    const uint64_t t2 = monotonicNanos();
    for (uint64_t k = 1; k <= blocks; ++k) {
        if (isCancelled()) return cancelledFailure();
        std::size_t done = 0;
        while (done < blockSize) {
            const ssize_t n = ::read(in.get(), buffer.get() + done, blockSize - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return systemFailure(errno);
            if (n == 0) return ioFailure(kEarlyEnd);
            done += static_cast<std::size_t>(n);
        }
        if (progress) progress(0.5 + static_cast<double>(k) / static_cast<double>(blocks) * 0.5, "Reading");
    }
    const uint64_t t3 = monotonicNanos();
    in.close();

    Result r;
    r.date = nowSeconds();
    r.bytes = blocks * blockSize;
    const double megabytes = static_cast<double>(r.bytes) / 1'000'000.0;
    r.writeMBps = megabytes / std::max(static_cast<double>(t1 - t0) / 1e9, 0.001);
    r.readMBps = megabytes / std::max(static_cast<double>(t3 - t2) / 1e9, 0.001);
    return r;
}

void to_json(nlohmann::json& j, const DiskBenchmark::Result& r) {
    j = nlohmann::json{
        {"date", r.date}, {"bytes", r.bytes}, {"writeMBps", r.writeMBps}, {"readMBps", r.readMBps}};
}

void from_json(const nlohmann::json& j, DiskBenchmark::Result& r) {
    r.date = record::requireNumber(j, "date");
    const auto& bytes = j.at("bytes");
    if (!bytes.is_number_unsigned()) record::failType(bytes, "\"bytes\" must be an unsigned integer");
    r.bytes = bytes.get<uint64_t>();
    r.writeMBps = record::requireNumber(j, "writeMBps");
    r.readMBps = record::requireNumber(j, "readMBps");
}

}  // namespace korvista
