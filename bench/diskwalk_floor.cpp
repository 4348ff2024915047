// The system-call floor of the disk map's walk: every folder below a root opened relative to its parent
// (keeping access dates), listed with getdents64, and every entry examined with statx relative to it, on
// every processor the process may run on. Nothing else is done: no names kept, no index, no totals but a few
// counts to check that the walk saw what the disk map saw. bench/diskmap-compare.sh times it beside
// `korv --diskmap`.
//
//   diskwalk_floor <folder> [threads]      (default: the processors this process may run on)
//
// Prints one line: entries, folders, allocated bytes (hard links counted each time), threads and seconds.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kBufferSize = 128 * 1024;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct Dirent64 {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

int openFolder(int at, const char* name) {
    const int fd = ::openat(at, name, kFolderFlags | O_NOATIME);
    if (fd >= 0 || errno != EPERM) return fd;
    return ::openat(at, name, kFolderFlags);
}

// Open folders waiting to be listed, shared by the threads; one lock per folder listed.
class Walk {
public:
    explicit Walk(int root) { pending_.push_back(root); }

    void run(unsigned threads) {
        std::vector<std::thread> pool;
        for (unsigned i = 0; i < threads; ++i) pool.emplace_back([this] { work(); });
        for (auto& t : pool) t.join();
    }

    std::atomic<uint64_t> entries{0};
    std::atomic<uint64_t> folders{0};
    std::atomic<uint64_t> bytes{0};

private:
    void work() {
        const std::unique_ptr<char[]> buffer(new char[kBufferSize]);
        std::vector<int> found;
        uint64_t myEntries = 0, myFolders = 0, myBytes = 0;
        std::unique_lock lock(mutex_);
        for (;;) {
            while (pending_.empty() && busy_ > 0) ready_.wait(lock);
            if (pending_.empty()) break;
            const int fd = pending_.back();
            pending_.pop_back();
            ++busy_;
            lock.unlock();

            ++myFolders;
            found.clear();
            for (;;) {
                const long n = ::syscall(SYS_getdents64, fd, buffer.get(), kBufferSize);
                if (n <= 0) break;
                for (long offset = 0; offset < n;) {
                    const auto* d = reinterpret_cast<const Dirent64*>(buffer.get() + offset);
                    offset += d->reclen;
                    const char* name = d->name;
                    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
                    struct statx sx {};
                    if (::statx(
                            fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC,
                            STATX_TYPE | STATX_NLINK | STATX_INO | STATX_ATIME | STATX_MTIME | STATX_BLOCKS,
                            &sx) != 0)
                        continue;
                    ++myEntries;
                    if (S_ISDIR(sx.stx_mode)) {
                        const int child = openFolder(fd, name);
                        if (child >= 0) found.push_back(child);
                    } else {
                        myBytes += sx.stx_blocks * 512ULL;
                    }
                }
            }
            ::close(fd);

            lock.lock();
            --busy_;
            pending_.insert(pending_.end(), found.begin(), found.end());
            if (found.size() > 1 || (pending_.empty() && busy_ == 0))
                ready_.notify_all();
            else if (!found.empty())
                ready_.notify_one();
        }
        ready_.notify_all();
        lock.unlock();
        entries += myEntries;
        folders += myFolders;
        bytes += myBytes;
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<int> pending_;
    int busy_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [threads]\n", argv[0]);
        return 2;
    }
    unsigned threads = 0;
    if (argc > 2) threads = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    if (threads == 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        threads = ::sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set))
                                                                : std::thread::hardware_concurrency();
        if (threads == 0) threads = 1;
    }
    // Folders found wait open for a thread: allow as many descriptors as the system lets this process have.
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    const auto start = std::chrono::steady_clock::now();
    const int root = openFolder(AT_FDCWD, argv[1]);
    if (root < 0) {
        std::fprintf(stderr, "%s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    Walk walk(root);
    walk.run(threads);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %llu entries, %llu folders, %llu bytes, %u threads, %.3f s\n", argv[1],
                static_cast<unsigned long long>(walk.entries.load()),
                static_cast<unsigned long long>(walk.folders.load()),
                static_cast<unsigned long long>(walk.bytes.load()), threads, seconds);
    return 0;
}
