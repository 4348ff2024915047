#include "Platform/Processes/Processes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "Platform/Base/DirEntries.hpp"
#include "Platform/Base/FileDescriptor.hpp"
#include "Platform/Base/Host.hpp"
#include "Platform/Base/ProcText.hpp"

namespace korvista::platform {

namespace {

constexpr std::uint64_t kKernelThreadFlag = 0x00200000;  // PF_KTHREAD

int statusOf(char state) {
    switch (state) {
        case 'R': return kProcessRunning;
        case 'S':
        case 'D':
        case 'I':
        case 'W':
        case 'P':
        case 'K': return kProcessSleeping;
        case 'T':
        case 't': return kProcessStopped;
        case 'Z':
        case 'X':
        case 'x': return kProcessZombie;
        default: return 0;
    }
}

std::string procPath(std::int32_t pid, std::string_view file) {
    return "/proc/" + std::to_string(pid) + "/" + std::string(file);
}

// A link to a file or folder removed since carries this mark; it is not part of the path.
void withoutDeletedMark(std::string& path) {
    constexpr std::string_view deleted = " (deleted)";
    if (path.size() > deleted.size() && path.ends_with(deleted)) path.resize(path.size() - deleted.size());
}

bool isDenial(int error) {
    return error == EACCES || error == EPERM;
}

// Reads the whole open file `fd` from its start into `out` (at most `limit` bytes); false with errno set
// when it cannot be read. A /proc file builds its text afresh for every read from offset 0, so a descriptor
// kept open reads current figures each time. It hands out everything it has in one read when the buffer is
// large enough, so a short read ends the file without asking again.
bool readWhole(int fd, std::string& out, std::size_t limit) {
    // Most files fit a first read into a stack buffer, which spares clearing a larger string each time.
    char first[4096];
    for (;;) {
        const ssize_t n = ::pread(fd, first, std::min(sizeof first, limit), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        out.assign(first, static_cast<std::size_t>(n));
        if (static_cast<std::size_t>(n) < sizeof first || out.size() >= limit) return true;
        break;
    }
    std::size_t length = out.size();
    for (;;) {
        out.resize(std::min(out.size() * 4, limit));
        const ssize_t n = ::pread(fd, out.data() + length, out.size() - length, static_cast<off_t>(length));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        length += static_cast<std::size_t>(n);
        if (n == 0 || length < out.size() || out.size() >= limit) break;
    }
    out.resize(length);
    return true;
}

// Reads the whole file `name` relative to the folder descriptor `dir` into `out` (at most `limit` bytes).
// False with errno set when it cannot be opened or read.
bool readAt(int dir, const char* name, std::string& out, std::size_t limit = 1 << 20) {
    FileDescriptor fd(::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) return false;
    const bool read = readWhole(fd.get(), out, limit);
    const int error = errno;
    fd.reset();
    errno = error;
    return read;
}

std::optional<std::string> readLinkAt(int dir, const char* name) {
    char target[4096];
    const ssize_t n = ::readlinkat(dir, name, target, sizeof target);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof target)) return std::nullopt;
    return std::string(target, static_cast<std::size_t>(n));
}

// Resident and shared (file-backed and shared-memory) pages from /proc/<pid>/statm text.
bool parseStatm(std::string_view text, std::uint64_t& resident, std::uint64_t& shared) {
    std::size_t field = 0;
    std::size_t at = 0;
    while (field < 3 && at < text.size()) {
        while (at < text.size() && text[at] == ' ') ++at;
        const auto end = std::min(text.find_first_of(" \n", at), text.size());
        const auto value = text::integer<std::uint64_t>(text.substr(at, end - at));
        if (!value) return false;
        if (field == 1) resident = *value;
        if (field == 2) shared = *value;
        ++field;
        at = end;
    }
    return field == 3;
}

// The sockets among the descriptors in the open fd folder `dir` (closed here), ascending and each once;
// descriptors for which `skip` holds are not looked at. Absent when the links may not be read.
template <typename Skip>
std::optional<std::vector<std::uint64_t>> socketInodes(FileDescriptor folder, Skip&& skip) {
    const int dir = folder.get();
    std::vector<std::uint64_t> inodes;
    bool denied = false;
    char target[64];
    const bool listed = forEachName(dir, [&](const char* name) {
        if (skip(name)) return true;
        const ssize_t n = ::readlinkat(dir, name, target, sizeof target);
        if (n < 0 && isDenial(errno)) {
            denied = true;  // so will every other one be
            return false;
        }
        if (n <= 0 || n == static_cast<ssize_t>(sizeof target)) return true;
        const std::string_view link(target, static_cast<std::size_t>(n));
        if (!link.starts_with("socket:[") || !link.ends_with("]")) return true;
        if (const auto inode = text::integer<std::uint64_t>(link.substr(8, link.size() - 9)))
            inodes.push_back(*inode);
        return true;
    });
    folder.reset();
    if (!listed || denied) return std::nullopt;
    std::sort(inodes.begin(), inodes.end());
    inodes.erase(std::unique(inodes.begin(), inodes.end()), inodes.end());
    return inodes;
}

// The number of entries of an open folder (closed here); absent when it cannot be listed.
std::optional<std::size_t> countEntries(FileDescriptor dir) {
    std::size_t count = 0;
    const bool listed = forEachName(dir.get(), [&](const char*) { return ++count, true; });
    dir.reset();
    if (!listed) return std::nullopt;
    return count;
}

// The descriptors that may be kept open for processes' folders and files. The soft limit is raised towards
// the hard one first (to at most 65,536), so a machine with thousands of processes is walked through kept
// descriptors; an eighth of it, and at least 2,048 or half of it, stays for the rest of the program's files
// and sockets. Nothing in the program waits on descriptors with select(), which numbers past FD_SETSIZE
// would break.
std::size_t descriptorsThatMayBeKept() {
    constexpr std::uint64_t wanted = 65536;
    const std::uint64_t limit = raiseOpenFileLimit(wanted);
    const std::uint64_t soft = limit == std::numeric_limits<std::uint64_t>::max() ? wanted : limit;
    const std::uint64_t reserve = std::max(soft / 8, std::min<std::uint64_t>(2048, soft / 2));
    return static_cast<std::size_t>(soft - reserve);
}

class LinuxProcessSource final : public ProcessSource {
public:
    // The boot time is fixed for the life of the system and is read once: /proc/stat is costly to build and
    // would otherwise be read again for every process of every tick.
    LinuxProcessSource(FsRoot root, bool keep, int keptDescriptors)
        : root_(std::move(root)), bootTime_(bootTimeSeconds(root_).value_or(0)), keep_(keep) {
        procFd_.reset(::open(root_.path("/proc").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (keep_)
            maxKept_ =
                keptDescriptors < 0 ? descriptorsThatMayBeKept() : static_cast<std::size_t>(keptDescriptors);
        // Since Linux 6.2 the size of a process's fd folder is its number of descriptors; before, it is 0.
        struct stat st {};
        sizeCountsDescriptors_ = root_.isSystem() && ::stat("/proc/self/fd", &st) == 0 && st.st_size > 0;
        keepFiles_ = keep_ && root_.isSystem();
        // The last task id in /proc/loadavg belongs to the reader's pid namespace: it tells about this /proc
        // only when /proc is that namespace's (its "self" is this process).
        if (keep_ && procFd_) {
            const auto self = readLinkAt(procFd_.get(), "self");
            followsTasks_ = !root_.isSystem() || self == std::to_string(::getpid());
            if (followsTasks_ && keepFiles_) {
                loadFd_.reset(::openat(procFd_.get(), "loadavg", O_RDONLY | O_CLOEXEC | O_NOCTTY));
                statFd_.reset(::openat(procFd_.get(), "stat", O_RDONLY | O_CLOEXEC | O_NOCTTY));
            }
        }
    }
    ~LinuxProcessSource() override {
        closeKept();
        // A folder opened for one call and not yet let go is outside the kept runs closed above.
        for (auto& [pid, e] : entries_)
            if (e.fd >= 0 && !e.kept) ::close(e.fd);
    }
    LinuxProcessSource(const LinuxProcessSource&) = delete;
    LinuxProcessSource& operator=(const LinuxProcessSource&) = delete;

    std::vector<std::int32_t> allPids() override {
        std::vector<std::int32_t> pids;
        if (!procFd_) return pids;
        ++walk_;
        // Listing /proc makes the kernel step through every task of the system. While no task has been made
        // since the last listing (the namespace's last task id has not moved: ids are handed out in turn, so
        // a new process, or a reused pid, moves it), that listing stands, less the processes that have
        // ended since; after a few new tasks, the new ids are looked up instead (addNewTasks). Ids need not
        // come in turn (a checkpoint-restore tool sets the last id back, makes a process below it and sets
        // it forth again): the shortcut holds only while no more tasks were made since the listing than ids
        // passed (inTurn), and /proc counts no more processes than the result holds (noneMissing).
        const auto last = followsTasks_ ? lastTask() : std::nullopt;
        const auto forks = last ? forksSoFar() : std::nullopt;
        if (inTurn(last, forks)) {
            if (last == listedLast_) {
                dropEnded();
                if (noneMissing()) return listedPids_;
            } else if (addNewTasks(*last)) {
                listedForks_ = forks;
                if (noneMissing()) return listedPids_;
            }
        }
        // The same descriptor lists /proc again from its beginning.
        if (::lseek(procFd_.get(), 0, SEEK_SET) != 0) return pids;
        std::int64_t folders = 0;  // the folders of /proc that are not processes'
        bool typed = true;
        alignas(8) char buffer[8192];
        listEntries(procFd_.get(), buffer, sizeof buffer, [&](std::string_view name, unsigned char type) {
            if (name[0] >= '1' && name[0] <= '9') {
                if (const auto pid = text::integer<std::int32_t>(name); pid && *pid > 0) pids.push_back(*pid);
            } else if (type == DT_DIR) {
                ++folders;
            } else if (type == DT_UNKNOWN) {
                typed = false;
            }
            return true;
        });
        std::sort(pids.begin(), pids.end());
        otherLinks_ = typed ? std::optional<std::int64_t>(2 + folders) : std::nullopt;
        listedForks_ = forks;
        if (keep_) {
            // Processes no longer listed have ended: their folders are let go.
            for (auto it = entries_.begin(); it != entries_.end();) {
                if (std::binary_search(pids.begin(), pids.end(), it->first)) {
                    it->second.listed = true;
                    it->second.ended = false;
                    ++it;
                } else {
                    closeFolder(it->second);
                    it = entries_.erase(it);
                }
            }
            for (const auto pid : pids) entries_[pid].listed = true;
            listedPids_ = pids;
            listedCount_ = pids.size();
            listedLast_ = last;
            listingsAdded_ = 0;
        }
        return pids;
    }

    std::optional<ProcessInfo> info(std::int32_t pid) override {
        denied_ = false;
        if (pid <= 0 || !procFd_) return std::nullopt;
        Entry scratch;
        Entry& e = keep_ ? entries_[pid] : scratch;
        auto result = read(pid, e);
        const int error = errno;
        if (result)
            letGoFolder(e);
        else
            closeFolder(e);
        // Gone: a listing that stands drops it.
        e.ended = !result && (error == ENOENT || error == ESRCH);
        if (!result && keep_) {
            if (const auto it = entries_.find(pid); it != entries_.end() && !it->second.listed) {
                closeFolder(it->second);
                entries_.erase(it);
            }
        }
        return result;
    }

    bool infoDenied() const override { return denied_; }

    std::optional<Kind> kind(std::int32_t pid) override {
        if (keep_) {
            if (const auto it = entries_.find(pid);
                it != entries_.end() && it->second.known && !it->second.ended)
                return Kind{it->second.kernelThread, it->second.terminal, it->second.session};
        }
        return ProcessSource::kind(pid);
    }

    std::optional<std::string> path(std::int32_t pid) override {
        if (pid <= 0) return std::nullopt;
        auto target = withFile(pid, "exe", [](int dir, const char* name) { return readLinkAt(dir, name); });
        if (!target || target->empty()) return std::nullopt;
        withoutDeletedMark(*target);
        return target;
    }

    std::vector<std::string> arguments(std::int32_t pid) override { return processArguments(pid, root_); }

    std::optional<std::string> workingDirectory(std::int32_t pid) override {
        return processWorkingDirectory(pid, root_);
    }

    std::optional<std::string> cgroup(std::int32_t pid) override {
        if (pid <= 0) return std::nullopt;
        return withFile(pid, "cgroup", [&](int dir, const char* name) -> std::optional<std::string> {
            if (!readAt(dir, name, buffer_, 65536)) return std::nullopt;
            return parseCgroup(buffer_);
        });
    }

    std::uint64_t countChecks() const override { return countCheck_; }

    std::optional<std::size_t> countedDescriptors(std::int32_t pid) const override {
        const auto found = entries_.find(pid);
        if (found == entries_.end() || !found->second.listed || !found->second.alive) return std::nullopt;
        return found->second.descriptors;
    }

    std::vector<ProcessSockets> processSockets(const SocketRead& request) override {
        std::vector<ProcessSockets> out;
        if (!procFd_) return out;
        if (!keep_) {
            // Nothing is kept: every listed process's descriptors are read now.
            for (const auto pid : allPids()) {
                Entry e;
                if (!openFolder(pid, e)) continue;
                FileDescriptor fds(::openat(e.fd, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                auto inodes =
                    !fds ? std::nullopt : socketInodes(std::move(fds), [](const char*) { return false; });
                if (inodes && readAt(e.fd, "stat", buffer_, 65536)) {
                    ProcessInfo info;
                    if (parseProcessStat(buffer_, 0, info))
                        out.push_back(ProcessSockets{pid, info.startTicks, info.uid, std::move(*inodes)});
                }
                closeFolder(e);
            }
            return out;
        }
        using Scope = SocketRead::Scope;
        out.reserve(entries_.size());
        if (request.scope == Scope::counts) ++countCheck_;
        for (auto& [pid, e] : entries_) {
            if (!e.listed) continue;
            if (request.scope == Scope::known || (request.pids && !request.pids->contains(pid))) {
                // Nothing read.
            } else if (request.scope == Scope::counts) {
                countDescriptors(pid, e);
            } else if (e.alive && !e.socketsDenied &&
                       (e.changed || (request.scope == Scope::every &&
                                      (request.readSince == 0 || e.socketsRead < request.readSince))) &&
                       (!request.users || !e.known || request.users->contains(e.uid)) &&
                       // Read since the last count check, by the wider reads of the same search: current.
                       e.socketsRead != countCheck_) {
                readSockets(pid, e);
            }
            if (e.alive) out.push_back(ProcessSockets{pid, e.startTicks, e.uid, e.sockets});
        }
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
        return out;
    }

private:
    // What is kept about one process between calls. Its descriptors are plain numbers: the kept ones are
    // tracked in keptFds_ and closed by release() or in runs by closeKept(), the folder opened for one call
    // by letGoFolder() or closeFolder().
    struct Entry {
        int fd = -1;        // its /proc folder (kept, or opened for one call)
        bool kept = false;  // fd counts against the kept descriptors
        // Its stat and io files, kept open while the budget allows: read again from their start, they cost
        // a third of an open, read and close each.
        int statFd = -1;
        int ioFd = -1;
        int statmFd = -1;  // kept only while the budget has room to spare: read when memory moves
        // Its schedstat file, kept from its second reading on while the budget allows: the text moves
        // whenever the process's thread is given the processor, so while it stands a process of one thread
        // has not run.
        int schedFd = -1;
        bool schedTried = false;
        char ran[48] = {};           // that text as of the last full reading, before its other files
        std::uint8_t ranLength = 0;  // 0: none to compare with
        int standing = 0;            // readings in a row given from `last` since the last full one
        std::uint64_t walk = 0;      // the listing (allPids()) during which it was last read
        std::uint64_t checked = 0;   // the listing during which a child's reading found it had not run
        // What the last full reading gave, held only while the schedstat file is kept: a one-shot reader's
        // thousands of entries stay small.
        std::unique_ptr<ProcessInfo> last;
        bool zombie = false;  // the last full reading found it ended, its parent not yet told
        bool listed = false;  // in the last listing
        bool known = false;   // info() read it: the figures below hold
        bool kernelThread = false;
        std::int32_t terminal = 0;
        std::int32_t session = 0;
        bool ended = false;       // found gone since the last listing
        bool identified = false;  // startTicks holds
        std::uint64_t startTicks = 0;
        std::string name;
        std::uint64_t residentBytes = 0;
        std::uint64_t virtualBytes = 0;
        int readsSinceStatus = 0;
        // The figures of status, kept while they cannot have changed.
        std::uint32_t uid = 0, ruid = 0, gid = 0;
        std::uint64_t anonymousBytes = 0, fileBytes = 0, sharedBytes = 0, swappedBytes = 0;
        bool ioDenied = false;
        // Descriptors: their count at the last check, whether it changed since they were last read, and the
        // sockets among them as of that reading.
        std::size_t descriptors = 0;
        bool alive = false;              // the last check found the process's descriptors
        bool changed = true;             // never read, or the count moved since
        bool socketsDenied = false;      // their links may not be read: not tried again while it lives
        bool sparseDescriptors = false;  // numbers left behind by closed descriptors: its folder is listed
        std::uint64_t socketsRead = 0;   // the count check after which they were last read
        std::vector<std::uint64_t> sockets;
    };

    static constexpr int kStatusEvery = 16;
    // Up to this many descriptors a process's fd folder is listed rather than looked up by number: the
    // listing of a handful costs about what their lookups do, and such small tables are often gapped (a
    // shell's 255, a script's 10 beside 0 to 2), which the lookups would find only after missing.
    static constexpr std::size_t kListedDescriptors = 16;

    bool openFolder(std::int32_t pid, Entry& e) {
        char name[16];
        const auto [end, ec] = std::to_chars(name, name + sizeof name - 1, pid);
        if (ec != std::errc{}) return false;
        *end = '\0';
        e.fd = ::openat(procFd_.get(), name, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (e.fd < 0) return false;
        // A folder is kept with room for its stat file beside it, and not at all while the budget is too
        // short for every process's folder and two files: then the files read on every tick come first.
        e.kept = folderWouldBeKept();
        if (e.kept) {
            keep(e.fd);
            ++keptFolders_;
        }
        return true;
    }

    // Forgets everything about the process under `pid` and opens its folder afresh.
    bool reopen(std::int32_t pid, Entry& e) {
        const bool listed = e.listed;
        closeFolder(e);
        e = Entry{};
        e.listed = listed;
        return openFolder(pid, e);
    }

    // Whether the descriptors that may be kept are too few for each listed process's folder, stat and io
    // file. Then only the stat and io files are kept (stat first): a kept file reads its own process's
    // figures, or fails once that process has ended, so it needs no folder beside it, and the folder is
    // opened only for the calls that need one (status now and then, statm, a new process).
    bool lean() const { return keepFiles_ && 3 * listedCount_ > maxKept_; }

    // Closes the folder when it was opened for one call; the files kept without it stay.
    void letGoFolder(Entry& e) {
        if (e.fd < 0 || e.kept) return;
        ::close(e.fd);
        e.fd = -1;
    }

    // The process's folder, opened for this call unless kept; false when it cannot be opened.
    bool folder(std::int32_t pid, Entry& e) { return e.fd >= 0 || openFolder(pid, e); }

    void closeFolder(Entry& e) {
        if (e.statFd >= 0) --keptStats_;
        if (e.schedFd >= 0) --keptScheds_;
        release(e.statFd);
        release(e.ioFd);
        release(e.statmFd);
        release(e.schedFd);
        if (e.fd < 0) return;
        if (e.kept) {
            release(e.fd);
            --keptFolders_;
        } else {
            ::close(e.fd);
        }
        e.fd = -1;
        e.kept = false;
    }

    // Counts a descriptor this table keeps open; these are known not to be sockets.
    void keep(int fd) {
        ++kept_;
        if (keptFds_.size() <= static_cast<std::size_t>(fd))
            keptFds_.resize(static_cast<std::size_t>(fd) + 64);
        keptFds_[static_cast<std::size_t>(fd)] = true;
    }

    // Closes every kept descriptor, a run of consecutive numbers at a time: thousands of them at the end of
    // a short program (a korv report) cost one call per run instead of one per file.
    void closeKept() {
        for (std::size_t first = 0; first < keptFds_.size();) {
            if (!keptFds_[first]) {
                ++first;
                continue;
            }
            std::size_t last = first;
            while (last + 1 < keptFds_.size() && keptFds_[last + 1]) ++last;
            if (::close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) != 0)
                for (std::size_t fd = first; fd <= last; ++fd) ::close(static_cast<int>(fd));
            std::fill(keptFds_.begin() + static_cast<std::ptrdiff_t>(first),
                      keptFds_.begin() + static_cast<std::ptrdiff_t>(last) + 1, false);
            first = last + 1;
        }
        kept_ = 0;
    }

    // Closes a kept descriptor, if any (kept descriptors are owned by the table, see Entry).
    void release(int& fd) {
        if (fd < 0) return;
        ::close(fd);
        --kept_;
        keptFds_[static_cast<std::size_t>(fd)] = false;
        fd = -1;
    }

    // Reads the process's file `name` into buffer_: through the descriptor kept in `kept` when there is one,
    // else opened below its folder and kept when the folder is kept and the budget allows. False with errno
    // set when it cannot be read; a kept descriptor that fails is let go (the process ended, or may no longer
    // be read), so the next reading opens the file afresh.
    // `secondary` files (io, statm) are kept only while the folders and stat files of the listed processes
    // that have none kept yet still fit: with more processes than descriptors, every process's stat is read
    // through a kept file before any other file is.
    bool readFile(std::int32_t pid, Entry& e, int& kept, const char* name, std::size_t limit,
                  bool secondary = false, std::size_t budget = SIZE_MAX) {
        const bool stat = &kept == &e.statFd;
        const bool sched = &kept == &e.schedFd;
        if (kept >= 0) {
            if (readWhole(kept, buffer_, limit)) return true;
            const int error = errno;
            if (stat) --keptStats_;
            if (sched) --keptScheds_;
            release(kept);
            errno = error;
            return false;
        }
        FileDescriptor fd(openFile(pid, e, name));
        if (!fd) return false;
        const bool read = readWhole(fd.get(), buffer_, limit);
        const int error = errno;
        if (read && mayKeep(e, kept, secondary, budget)) {
            kept = fd.release();
            keep(kept);
            if (stat) ++keptStats_;
            if (sched) ++keptScheds_;
        } else {
            fd.reset();
        }
        errno = error;
        return read;
    }

    // Whether the file of `e` that would be held in `kept` may be kept now (readFile).
    bool mayKeep(const Entry& e, const int& kept, bool secondary, std::size_t budget = SIZE_MAX) const {
        const bool lean = this->lean();
        // What the listed processes still lack: a stat file each when lean, else a folder and a stat file;
        // and before the io file, a schedstat file each, which spares a process that has not run every other
        // read.
        std::size_t waiting = lean ? (listedCount_ > keptStats_ ? listedCount_ - keptStats_ : 0)
                                   : (listedCount_ > keptFolders_ ? 2 * (listedCount_ - keptFolders_) : 0);
        if (&kept == &e.ioFd && listedCount_ > keptScheds_) waiting += listedCount_ - keptScheds_;
        return keepFiles_ && (e.kept || lean) &&
               kept_ + (secondary ? waiting : 0) < std::min(maxKept_, budget);
    }

    // Opens the process's file `name` for reading: below its folder when that is open or would be kept, else
    // as "<pid>/<name>" below /proc in one call, sparing the opening and closing of a folder used once (a
    // one-shot reader, processes past the kept budget). -1 with errno set when it cannot be opened.
    int openFile(std::int32_t pid, Entry& e, const char* name) {
        if (e.fd < 0 && !folderWouldBeKept()) {
            char path[64];
            if (!pidPath(pid, name, path)) {
                errno = ENOENT;
                return -1;
            }
            ++pathOpens_;
            return ::openat(procFd_.get(), path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
        }
        if (!folder(pid, e)) return -1;
        return ::openat(e.fd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    }

    // The owner of the process's folder: its effective user and group.
    bool folderOwner(std::int32_t pid, const Entry& e, struct stat& st) const {
        if (e.fd >= 0) return ::fstat(e.fd, &st) == 0;
        char name[16];
        const auto [end, ec] = std::to_chars(name, name + sizeof name - 1, pid);
        if (ec != std::errc{}) return false;
        *end = '\0';
        return ::fstatat(procFd_.get(), name, &st, 0) == 0;
    }

    // Whether a folder opened now would be kept (openFolder).
    bool folderWouldBeKept() const { return keep_ && !lean() && kept_ + 2 <= maxKept_; }

    // "<pid>/<name>" below /proc, into `out`: a process's file reached in one walk from the /proc folder, as
    // opening its folder by pid and the file below it would reach it, without the two extra calls. False
    // when it does not fit.
    static bool pidPath(std::int32_t pid, const char* name, char (&out)[64]) {
        const auto [end, ec] = std::to_chars(out, out + 16, pid);
        if (ec != std::errc{}) return false;
        const std::size_t length = std::strlen(name);
        if (static_cast<std::size_t>(end - out) + 1 + length + 1 > sizeof out) return false;
        *end = '/';
        std::memcpy(end + 1, name, length + 1);
        return true;
    }

    // Runs `fn` with a folder descriptor and the name of the process's file `name` below it: the kept folder
    // and `name`, else the /proc folder and "<pid>/<name>".
    template <typename Fn>
    auto withFile(std::int32_t pid, const char* name, Fn&& fn) -> decltype(fn(0, name)) {
        if (keep_) {
            if (const auto it = entries_.find(pid); it != entries_.end() && it->second.fd >= 0)
                return fn(it->second.fd, name);
        }
        char path[64];
        if (pid <= 0 || !procFd_ || !pidPath(pid, name, path)) return {};
        return fn(procFd_.get(), path);
    }

    // The process's descriptor count, through its open folder, else by its path below /proc.
    std::optional<std::size_t> descriptorCount(std::int32_t pid, const Entry& e) {
        char path[64];
        const bool open = e.fd >= 0;
        if (!open && !pidPath(pid, "fd", path)) return std::nullopt;
        const int dir = open ? e.fd : procFd_.get();
        const char* name = open ? "fd" : path;
        if (sizeCountsDescriptors_) {
            struct stat st {};
            if (::fstatat(dir, name, &st, 0) != 0) return std::nullopt;
            return static_cast<std::size_t>(st.st_size);
        }
        FileDescriptor fds(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fds) return std::nullopt;
        return countEntries(std::move(fds));
    }

    void countDescriptors(std::int32_t pid, Entry& e) {
        e.alive = false;
        // A folder that would not be kept is not opened: the count is read by path.
        if (e.fd < 0 && folderWouldBeKept() && !openFolder(pid, e)) return;
        auto count = descriptorCount(pid, e);
        if (!count && e.kept && (errno == ENOENT || errno == ESRCH)) {
            // The kept folder belonged to a process that has ended; the pid may name a new one now.
            if (reopen(pid, e)) count = descriptorCount(pid, e);
        }
        if (count) {
            if (*count != e.descriptors) e.changed = true;
            e.descriptors = *count;
            e.alive = true;
            if (!e.identified && readFile(pid, e, e.statFd, "stat", 65536)) {
                // Its start, once, for a table that is not walked with info().
                ProcessInfo info;
                if (parseProcessStat(buffer_, bootTime_, info)) {
                    e.startTicks = info.startTicks;
                    e.identified = true;
                }
            }
        }
        letGoFolder(e);
    }

    void readSockets(std::int32_t pid, Entry& e) {
        // No descriptors (a kernel thread, a zombie): nothing to list.
        if (e.descriptors == 0) {
            e.sockets.clear();
            e.changed = false;
            e.socketsRead = countCheck_;
            return;
        }
        const bool self = root_.isSystem() && pid == ownPid_;
        if (self && sizeCountsDescriptors_ && kept_ > 0) {
            if (auto inodes = ownSocketInodes()) {
                e.sockets = std::move(*inodes);
                e.changed = false;
                e.socketsRead = countCheck_;
                return;
            }
        }
        if (e.fd < 0 && folderWouldBeKept() && !openFolder(pid, e)) return;
        char path[64];
        if (e.fd < 0 && !pidPath(pid, "fd", path)) return;
        const auto openFds = [&](int flags) {
            return FileDescriptor(e.fd >= 0 ? ::openat(e.fd, "fd", flags | O_DIRECTORY | O_CLOEXEC)
                                            : ::openat(procFd_.get(), path, flags | O_DIRECTORY | O_CLOEXEC));
        };
        if (!self && sizeCountsDescriptors_ && !e.sparseDescriptors && e.descriptors > kListedDescriptors) {
            // Looked up by number, without listing the folder: a listing costs the kernel as much again as
            // the links themselves for a server holding thousands.
            if (FileDescriptor folder = openFds(O_PATH); folder) {
                if (auto inodes = socketInodesByNumber(folder.get(), e.socketsDenied)) {
                    letGoFolder(e);
                    e.sockets = std::move(*inodes);
                    e.changed = false;
                    e.socketsRead = countCheck_;
                    return;
                }
                if (e.socketsDenied) {
                    letGoFolder(e);
                    return;
                }
                e.sparseDescriptors = true;  // listed from now on
            }
        }
        FileDescriptor fds = openFds(O_RDONLY);
        letGoFolder(e);
        if (!fds) {
            e.socketsDenied = isDenial(errno);
            return;
        }
        // In this program's own table the kept descriptors are /proc folders and files: known not to be
        // sockets.
        auto inodes = socketInodes(std::move(fds), [&](const char* name) {
            if (!self) return false;
            const auto fd = text::integer<int>(name);
            return fd && *fd >= 0 && static_cast<std::size_t>(*fd) < keptFds_.size() && keptFds_[*fd];
        });
        if (!inodes) {
            e.socketsDenied = true;
            return;
        }
        e.sockets = std::move(*inodes);
        e.changed = false;
        e.socketsRead = countCheck_;
    }

    // The sockets among `wanted` descriptors of the fd folder `dir`, looked up by number from 0 (skipping the
    // numbers for which `skip` holds) without listing the folder, ascending and each once. Descriptors are
    // handed out lowest first, so a process that never held many more than it holds now has them among the
    // lowest numbers. Absent when fewer were found below `limit` or before more than `gaps` numbers were
    // missed (numbers left behind by descriptors since closed: the folder is listed then), or when the links
    // may not be read (then `denied` is set).
    template <typename Skip>
    static std::optional<std::vector<std::uint64_t>> socketInodesByNumber(int dir, std::size_t wanted,
                                                                          std::size_t limit, std::size_t gaps,
                                                                          Skip&& skip, bool& denied) {
        std::vector<std::uint64_t> inodes;
        std::size_t found = 0;
        std::size_t missed = 0;
        char target[64];
        for (std::size_t fd = 0; fd < limit && found < wanted; ++fd) {
            if (skip(fd)) continue;
            char name[16];
            const auto [end, ec] = std::to_chars(name, name + sizeof name - 1, fd);
            if (ec != std::errc{}) break;
            *end = '\0';
            const ssize_t n = ::readlinkat(dir, name, target, sizeof target);
            if (n < 0 && errno == ENOENT) {
                if (++missed > gaps) break;
                continue;
            }
            if (n < 0 && isDenial(errno)) {
                denied = true;  // so will every other one be
                return std::nullopt;
            }
            ++found;
            if (n <= 0 || n == static_cast<ssize_t>(sizeof target)) continue;
            const std::string_view link(target, static_cast<std::size_t>(n));
            if (!link.starts_with("socket:[") || !link.ends_with("]")) continue;
            if (const auto inode = text::integer<std::uint64_t>(link.substr(8, link.size() - 9)))
                inodes.push_back(*inode);
        }
        if (found != wanted) return std::nullopt;
        std::sort(inodes.begin(), inodes.end());
        inodes.erase(std::unique(inodes.begin(), inodes.end()), inodes.end());
        return inodes;
    }

    // The sockets among another process's descriptors by number, as many as its fd folder's size says. A
    // number that is not open costs the kernel as much as one that is, so the gaps looked past are few: an
    // eighth of the open ones, and two. A shell's 255 or a script's 10 beside 0 to 2 (every process a shell
    // starts may hold those) sends the search to the listing after a handful of misses, not sixty-four.
    static std::optional<std::vector<std::uint64_t>> socketInodesByNumber(int dir, bool& denied) {
        struct stat st {};
        if (::fstat(dir, &st) != 0 || st.st_size <= 0) return std::nullopt;
        const auto open = static_cast<std::size_t>(st.st_size);
        return socketInodesByNumber(
            dir, open, std::numeric_limits<std::size_t>::max(), open / 8 + 2,
            [](std::size_t) { return false; }, denied);
    }

    // The sockets among this program's own descriptors, ascending and each once. Listing its fd folder would
    // step through every kept descriptor (thousands), so the others are looked up by number instead: the
    // lowest numbers not kept, until as many were found as the folder's size says are open besides the kept
    // ones. Absent when they cannot be told so (then the folder is listed).
    std::optional<std::vector<std::uint64_t>> ownSocketInodes() {
        char path[64];
        if (!pidPath(ownPid_, "fd", path)) return std::nullopt;
        const FileDescriptor folder(::openat(procFd_.get(), path, O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder) return std::nullopt;
        struct stat st {};
        // The size counts the folder's own descriptor too, which is not kept and is found like any other.
        if (::fstat(folder.get(), &st) != 0 || static_cast<std::size_t>(st.st_size) < kept_)
            return std::nullopt;
        const std::size_t others = static_cast<std::size_t>(st.st_size) - kept_;
        bool denied = false;
        return socketInodesByNumber(
            folder.get(), others, keptFds_.size() + others + 64, std::numeric_limits<std::size_t>::max(),
            [&](std::size_t fd) { return fd < keptFds_.size() && keptFds_[fd]; }, denied);
    }

    // Whether the last full reading of the process stands: it has one thread, which has not been given the
    // processor since (its schedstat text, `ran`, is the same), so nothing it does itself can have moved a
    // figure, its time and storage counts included. Its parent must not have ended either, as a parent that
    // ends hands it to another before it is reaped: the parent is older than it, and was read in this same
    // walk and found running, or has not run since its last reading that found it so. What others may change
    // meanwhile (pages reclaimed, a nice value) comes with the next full reading, at most every kStatusEvery
    // readings.
    bool stands(const Entry& e, std::string_view ran) {
        if (!e.known || !e.last || e.ranLength == 0 || e.last->threads != 1 || e.standing + 1 >= kStatusEvery)
            return false;
        if (!e.kernelThread && e.readsSinceStatus + 1 >= kStatusEvery) return false;
        // "0 0 0": a kernel that keeps no scheduling figures.
        if (ran.empty() || ran.front() == '0' || ran != std::string_view(e.ran, e.ranLength)) return false;
        const std::int32_t ppid = e.last->ppid;
        if (ppid <= 0) return true;
        const auto found = entries_.find(ppid);
        if (found == entries_.end()) return false;
        Entry& parent = found->second;
        if (!parent.listed || parent.ended || !parent.known || parent.startTicks > e.last->startTicks ||
            parent.zombie)
            return false;
        if (parent.walk == walk_ || parent.checked == walk_) return true;
        // Not read yet in this walk (a higher pid, after the ids wrapped): the same test as its own reading.
        char text[sizeof parent.ran];
        if (parent.schedFd < 0 || parent.ranLength == 0) return false;
        const ssize_t n = ::pread(parent.schedFd, text, sizeof text, 0);
        if (n <= 0 || std::string_view(text, static_cast<std::size_t>(n)) !=
                          std::string_view(parent.ran, parent.ranLength))
            return false;
        parent.checked = walk_;
        return true;
    }

    std::optional<ProcessInfo> read(std::int32_t pid, Entry& e) {
        // The schedstat text first: read before every other file, so a run after it shows at the next
        // reading.
        char ran[sizeof e.ran];
        std::size_t ranLength = 0;
        // It is opened once, at the second reading (the first has nothing to compare with), when it would be
        // kept, and read only while kept: a one-shot reader that keeps nothing never opens it.
        if (keepFiles_ && e.known && (e.schedFd >= 0 || (!e.schedTried && mayKeep(e, e.schedFd, true)))) {
            e.schedTried = true;
            if (readFile(pid, e, e.schedFd, "schedstat", sizeof ran, true) && buffer_.size() < sizeof ran) {
                ranLength = buffer_.size();
                std::memcpy(ran, buffer_.data(), ranLength);
                if (stands(e, std::string_view(ran, ranLength))) {
                    ++e.standing;
                    ++e.readsSinceStatus;
                    e.walk = walk_;
                    return *e.last;
                }
            }
        }
        e.ranLength = 0;
        // A kept stat file reads its own process without a folder (lean()); the folder opened later in this
        // reading, for another file, is then checked to belong to that same process.
        // Nothing kept: the folder is opened when it will be kept, else every file is opened by its path.
        const bool fresh = e.fd < 0 && e.statFd < 0;
        if (fresh && folderWouldBeKept() && !openFolder(pid, e)) return std::nullopt;
        const bool folderLater = e.fd < 0;
        const std::uint64_t pathOpensBefore = pathOpens_;
        if (!readFile(pid, e, e.statFd, "stat", 65536)) {
            const int error = errno;
            if (fresh || (error != ENOENT && error != ESRCH)) {
                denied_ = isDenial(error);
                return std::nullopt;
            }
            // The kept folder belonged to a process that has ended; the pid may name a new one now.
            if (!reopen(pid, e)) return std::nullopt;
            if (!readFile(pid, e, e.statFd, "stat", 65536)) {
                denied_ = isDenial(errno);
                return std::nullopt;
            }
        }
        ProcessInfo info;
        info.pid = pid;
        if (!parseProcessStat(buffer_, bootTime_, info)) {
            errno = 0;  // there, but unreadable
            return std::nullopt;
        }
        if (e.identified && e.startTicks != info.startTicks) {
            // Another process under the same pid (only possible without a kept folder): nothing carries over.
            Entry blank;
            blank.fd = e.fd;
            blank.kept = e.kept;
            blank.listed = e.listed;
            blank.statFd = e.statFd;
            blank.ioFd = e.ioFd;
            blank.statmFd = e.statmFd;
            blank.schedFd = e.schedFd;
            blank.schedTried = e.schedTried;
            e = std::move(blank);
            ranLength = 0;
        }

        // Stat's own resident and virtual sizes tell whether the memory figures can have moved.
        const std::uint64_t statResident = info.residentBytes;
        const bool moved = statResident != e.residentBytes || info.virtualBytes != e.virtualBytes;
        // A kernel thread's status never changes: it runs as root and has no memory of its own, while its
        // name follows the work it does.
        const bool sameKernelThread = e.known && e.kernelThread && info.isKernelThread;
        const bool readStatus =
            !keep_ || !e.known || e.kernelThread != info.isKernelThread ||
            (!sameKernelThread && (info.name != e.name || statResident < e.residentBytes ||
                                   (e.swappedBytes > 0 && moved) || ++e.readsSinceStatus >= kStatusEvery));
        if (readStatus) {
            e.readsSinceStatus = 0;
            e.ioDenied = false;
            bool read = false;
            if (const FileDescriptor fd(openFile(pid, e, "status")); fd)
                read = readWhole(fd.get(), buffer_, 65536);
            if (read && parseProcessStatus(buffer_, info)) {
                e.uid = info.uid;
                e.ruid = info.ruid;
                e.gid = info.gid;
                e.anonymousBytes = info.anonymousBytes;
                e.fileBytes = info.fileBytes;
                e.sharedBytes = info.sharedBytes;
                e.swappedBytes = info.swappedBytes;
            } else {
                // The folder belongs to the process's effective user.
                struct stat st {};
                if (folderOwner(pid, e, st)) {
                    info.uid = info.ruid = st.st_uid;
                    info.gid = st.st_gid;
                }
                e.uid = e.ruid = info.uid;
                e.gid = info.gid;
                e.anonymousBytes = e.fileBytes = e.sharedBytes = e.swappedBytes = 0;
            }
        } else {
            if (moved) {
                // Only the resident split moved: statm tells it without the rest of status.
                std::uint64_t resident = 0, shared = 0;
                if (readFile(pid, e, e.statmFd, "statm", 4096, true, maxKept_ / 4 * 3) &&
                    parseStatm(buffer_, resident, shared)) {
                    const std::uint64_t page = pageSize();
                    const std::uint64_t sharedBytes = shared * page;
                    info.residentBytes = resident * page;
                    e.anonymousBytes =
                        info.residentBytes > sharedBytes ? info.residentBytes - sharedBytes : 0;
                    e.fileBytes = sharedBytes > e.sharedBytes ? sharedBytes - e.sharedBytes : 0;
                }
            }
            info.uid = e.uid;
            info.ruid = e.ruid;
            info.gid = e.gid;
            info.anonymousBytes = e.anonymousBytes;
            info.fileBytes = e.fileBytes;
            info.sharedBytes = e.sharedBytes;
            info.swappedBytes = e.swappedBytes;
            info.footprintBytes = e.anonymousBytes + e.swappedBytes;
        }
        e.known = e.identified = true;
        e.kernelThread = info.isKernelThread;
        e.terminal = info.terminal;
        e.session = info.session;
        e.startTicks = info.startTicks;
        e.name = info.name;
        e.residentBytes = statResident;
        e.virtualBytes = info.virtualBytes;

        if (!e.ioDenied) {
            if (readFile(pid, e, e.ioFd, "io", 4096, true)) {
                static constexpr std::array<std::string_view, 2> kIoKeys{"read_bytes", "write_bytes"};
                std::array<std::optional<std::uint64_t>, 2> io;
                text::keyedNumbers(buffer_, kIoKeys, io);
                info.readBytes = io[0];
                info.writtenBytes = io[1];
            } else if (isDenial(errno)) {
                e.ioDenied = true;  // another user's: asked again when status is read again
            } else if (endedSince(pid, e)) {
                // It ended between its files: its counts reach its reaper, so it is no process with
                // unmeasured storage but one that has ended.
                errno = ESRCH;
                return std::nullopt;
            }
        }
        if (folderLater && (e.fd >= 0 || pathOpens_ != pathOpensBefore) && e.statFd >= 0) {
            // A folder or file opened by pid after the kept stat file was read: its process still lives, so
            // the pid was not handed to another meanwhile.
            char first = 0;
            if (::pread(e.statFd, &first, 1, 0) != 1) {
                errno = ESRCH;
                return std::nullopt;
            }
        }
        e.standing = 0;
        e.walk = walk_;
        e.zombie = info.status == kProcessZombie;
        if (e.schedFd >= 0 && ranLength > 0) {
            std::memcpy(e.ran, ran, ranLength);
            e.ranLength = static_cast<std::uint8_t>(ranLength);
            if (e.last)
                *e.last = info;
            else
                e.last = std::make_unique<ProcessInfo>(info);
        } else {
            e.last.reset();
        }
        return info;
    }

    // Takes out of the standing listing the processes that have ended since: those whose reading found them
    // gone, and holders of sockets that are gone (checked here, as a table asked only for sockets reads
    // nothing else).
    void dropEnded() {
        std::erase_if(listedPids_, [&](std::int32_t pid) {
            const auto it = entries_.find(pid);
            if (it == entries_.end()) return false;
            if (!it->second.ended && !it->second.sockets.empty() && !folderExists(pid))
                it->second.ended = true;
            if (!it->second.ended) return false;
            closeFolder(it->second);
            entries_.erase(it);
            return true;
        });
        listedCount_ = listedPids_.size();
    }

    // Brings the standing listing up to the task id `last` without listing /proc, whose listing steps through
    // every task of the system: the kernel hands out ids in turn, so until they wrap around the tasks made
    // since are among the ids after the last listing's. Each id still there is looked up; a thread's id is
    // not a process. False, nothing changed, when that cannot be told (ids wrapped, too many new ones, a
    // process that may not be read) or the listing is old: then /proc is listed.
    bool addNewTasks(std::int64_t last) {
        if (!keepFiles_ || !listedLast_ || last < *listedLast_ || ++listingsAdded_ > kListingsAdded)
            return false;
        const std::int64_t fresh = last - *listedLast_;
        if (fresh > kMaxNewTasks || static_cast<std::size_t>(fresh) > listedCount_ / 4 + 64) return false;
        std::vector<std::int32_t> added;
        for (std::int64_t id = *listedLast_ + 1; id <= last; ++id) {
            const auto pid = static_cast<std::int32_t>(id);
            if (!folderExists(pid)) continue;
            char path[64];
            if (!pidPath(pid, "status", path) || !readAt(procFd_.get(), path, buffer_, 65536)) {
                if (errno == ENOENT || errno == ESRCH) continue;  // ended meanwhile
                return false;
            }
            const auto tgid = text::keyedNumber(buffer_, "Tgid");
            if (!tgid) return false;
            if (static_cast<std::int64_t>(*tgid) == id) added.push_back(pid);
        }
        dropEnded();
        const auto middle = static_cast<std::ptrdiff_t>(listedPids_.size());
        for (const auto pid : added) {
            if (std::binary_search(listedPids_.begin(), listedPids_.begin() + middle, pid)) continue;
            listedPids_.push_back(pid);
            auto& e = entries_[pid];
            e.listed = true;
            e.ended = false;
        }
        std::inplace_merge(listedPids_.begin(), listedPids_.begin() + middle, listedPids_.end());
        listedCount_ = listedPids_.size();
        listedLast_ = last;
        return true;
    }

    // Whether the process read as `e` has ended: its kept stat file or folder fails, or without either, its
    // pid's folder is gone.
    bool endedSince(std::int32_t pid, const Entry& e) const {
        if (e.statFd >= 0) {
            char first = 0;
            return ::pread(e.statFd, &first, 1, 0) != 1;
        }
        if (e.fd >= 0) return ::faccessat(e.fd, "stat", F_OK, 0) != 0 && errno != EACCES;
        return !folderExists(pid);
    }

    bool folderExists(std::int32_t pid) const {
        char name[16];
        const auto [end, ec] = std::to_chars(name, name + sizeof name - 1, pid);
        if (ec != std::errc{}) return false;
        *end = '\0';
        return ::faccessat(procFd_.get(), name, F_OK, 0) == 0 || errno != ENOENT;
    }

    // Whether every task made since the last listing has an id after that listing's last: /proc/stat counts
    // the tasks made, threads too (`processes`), and each takes the next free id of the namespace, so no
    // more can have been made in turn than ids passed. One made on an id set back counts beyond them. The
    // count is the system's, every namespace's: where this /proc is another pid namespace's, more tasks are
    // counted than its ids passed and /proc is listed.
    bool inTurn(std::optional<std::int64_t> last, std::optional<std::uint64_t> forks) const {
        if (!last || !forks || !listedLast_ || !listedForks_ || *last < *listedLast_ ||
            *forks < *listedForks_)
            return false;
        return static_cast<std::int64_t>(*forks - *listedForks_) <= *last - *listedLast_;
    }

    // Whether /proc counts no more processes than the standing listing holds. The link count of /proc is its
    // own two, one for each folder beside the processes' and one for each process (the system's count; a
    // copy of /proc elsewhere counts its folders alike): one call, where a listing steps through every task.
    // Processes that ended since their last reading are still in the listing, so it may hold more.
    bool noneMissing() const {
        struct stat st {};
        if (!otherLinks_ || ::fstat(procFd_.get(), &st) != 0) return true;
        return static_cast<std::int64_t>(st.st_nlink) - *otherLinks_ <=
               static_cast<std::int64_t>(listedPids_.size());
    }

    // The tasks made since boot (/proc/stat's `processes`).
    std::optional<std::uint64_t> forksSoFar() {
        const bool read = statFd_ ? readWhole(statFd_.get(), buffer_, 1 << 20)
                                  : readAt(procFd_.get(), "stat", buffer_, 1 << 20);
        if (!read) return std::nullopt;
        const std::string_view all = buffer_, key = "processes ";
        auto at = all.starts_with(key) ? 0 : all.find("\nprocesses ");
        if (at == std::string_view::npos) return std::nullopt;
        if (all[at] == '\n') ++at;
        const auto rest = all.substr(at + key.size());
        return text::integer<std::uint64_t>(rest.substr(0, rest.find('\n')));
    }

    // The id of the last task made in this /proc's pid namespace (/proc/loadavg's fifth field).
    std::optional<std::int64_t> lastTask() {
        const bool read =
            loadFd_ ? readWhole(loadFd_.get(), buffer_, 256) : readAt(procFd_.get(), "loadavg", buffer_, 256);
        if (!read) return std::nullopt;
        const auto f = text::fields(buffer_);
        if (f.size() < 5) return std::nullopt;
        return text::integer<std::int64_t>(f[4]);
    }

    FsRoot root_;
    std::int64_t bootTime_ = 0;
    bool keep_ = false;
    FileDescriptor procFd_;
    FileDescriptor loadFd_;
    FileDescriptor statFd_;  // /proc/stat (forksSoFar)
    bool followsTasks_ = false;
    std::optional<std::int64_t> listedLast_;    // lastTask() just before the last listing
    std::optional<std::uint64_t> listedForks_;  // forksSoFar() with listedLast_
    // The links of /proc that are not its processes', as its last listing counted them (noneMissing); absent
    // where that listing did not tell folders from files.
    std::optional<std::int64_t> otherLinks_;
    // Listings brought up to date by addNewTasks() since /proc was last listed: a listing taken every so
    // often still finds what the ids could not tell (a wrap around past the last listing's id).
    int listingsAdded_ = 0;
    static constexpr int kListingsAdded = 30;
    static constexpr std::int64_t kMaxNewTasks = 4096;
    std::vector<std::int32_t> listedPids_;
    std::size_t maxKept_ = 0;
    std::size_t kept_ = 0;
    std::size_t keptFolders_ = 0;  // of kept_, the processes' folders
    std::size_t keptStats_ = 0;    // of kept_, the processes' stat files
    std::size_t keptScheds_ = 0;   // of kept_, the processes' schedstat files
    std::uint64_t walk_ = 0;       // listings given by allPids()
    std::size_t listedCount_ = 0;  // processes in the last listing
    bool sizeCountsDescriptors_ = false;
    // Only the kernel's own files build their text afresh for each read and refuse it once their process has
    // ended; a copy of /proc elsewhere does neither, so its files are opened for each reading.
    bool keepFiles_ = false;
    bool denied_ = false;
    std::int32_t ownPid_ = static_cast<std::int32_t>(::getpid());
    std::uint64_t countCheck_ = 0;  // descriptor count checks made (processSockets' `counts`)
    std::uint64_t pathOpens_ = 0;   // files opened by "<pid>/<name>" (openFile)
    std::vector<bool> keptFds_;     // by descriptor number: one of the kept folders
    std::unordered_map<std::int32_t, Entry> entries_;
    std::string buffer_;
};

class SerializedProcessSource final : public ProcessSource {
public:
    explicit SerializedProcessSource(std::unique_ptr<ProcessSource> source) : source_(std::move(source)) {}

    std::vector<std::int32_t> allPids() override {
        std::lock_guard lock(mutex_);
        return source_->allPids();
    }
    std::optional<ProcessInfo> info(std::int32_t pid) override {
        std::lock_guard lock(mutex_);
        return source_->info(pid);
    }
    std::optional<Kind> kind(std::int32_t pid) override {
        std::lock_guard lock(mutex_);
        return source_->kind(pid);
    }
    bool infoDenied() const override {
        std::lock_guard lock(mutex_);
        return source_->infoDenied();
    }
    std::optional<std::string> path(std::int32_t pid) override {
        std::lock_guard lock(mutex_);
        return source_->path(pid);
    }
    std::vector<std::string> arguments(std::int32_t pid) override {
        std::lock_guard lock(mutex_);
        return source_->arguments(pid);
    }
    std::optional<std::string> workingDirectory(std::int32_t pid) override {
        std::lock_guard lock(mutex_);
        return source_->workingDirectory(pid);
    }
    std::optional<std::string> cgroup(std::int32_t pid) override {
        std::lock_guard lock(mutex_);
        return source_->cgroup(pid);
    }
    std::vector<ProcessSockets> processSockets(const SocketRead& request) override {
        std::lock_guard lock(mutex_);
        return source_->processSockets(request);
    }
    std::uint64_t countChecks() const override {
        std::lock_guard lock(mutex_);
        return source_->countChecks();
    }
    std::optional<std::size_t> countedDescriptors(std::int32_t pid) const override {
        std::lock_guard lock(mutex_);
        return source_->countedDescriptors(pid);
    }

private:
    mutable std::mutex mutex_;
    std::unique_ptr<ProcessSource> source_;
};

std::uint64_t ticksToNanos(std::uint64_t ticks, std::uint64_t hz) {
    return ticks / hz * 1'000'000'000 + ticks % hz * 1'000'000'000 / hz;
}

}  // namespace

std::vector<std::string> processArguments(std::int32_t pid, const FsRoot& root) {
    std::vector<std::string> args;
    if (pid <= 0) return args;
    const auto cmdline = root.read(procPath(pid, "cmdline"), 1 << 20);
    if (!cmdline) return args;
    std::string_view rest = *cmdline;
    for (auto nul = rest.find('\0'); nul != std::string_view::npos; nul = rest.find('\0')) {
        args.emplace_back(rest.substr(0, nul));
        rest.remove_prefix(nul + 1);
    }
    return args;
}

std::optional<std::string> processWorkingDirectory(std::int32_t pid, const FsRoot& root) {
    if (pid <= 0) return std::nullopt;
    auto path = root.readLink(procPath(pid, "cwd"));
    if (path) withoutDeletedMark(*path);
    return path;
}

std::optional<std::uint32_t> processRealUser(std::int32_t pid, const FsRoot& root) {
    if (pid <= 0) return std::nullopt;
    const auto status = root.read(procPath(pid, "status"), 65536);
    ProcessInfo info;
    if (!status || !parseProcessStatus(*status, info)) return std::nullopt;
    return info.ruid;
}

std::optional<std::string> processShortName(std::int32_t pid, const FsRoot& root) {
    if (pid <= 0) return std::nullopt;
    auto name = root.read(procPath(pid, "comm"), 64);
    if (name && name->ends_with('\n')) name->pop_back();
    return name;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> processExecutableId(std::int32_t pid,
                                                                           const FsRoot& root) {
    if (pid <= 0) return std::nullopt;
    struct stat st {};
    if (::stat(root.path(procPath(pid, "exe")).c_str(), &st) != 0) return std::nullopt;
    return std::pair<std::uint64_t, std::uint64_t>(st.st_dev, st.st_ino);
}

std::vector<std::int32_t> procPids(const FsRoot& root) {
    std::vector<std::int32_t> pids;
    for (const auto& entry : root.list("/proc"))
        if (const auto pid = text::integer<std::int32_t>(entry); pid && *pid > 0) pids.push_back(*pid);
    std::sort(pids.begin(), pids.end());
    return pids;
}

int openProcFolder(const std::filesystem::path& proc) {
    return ::open(proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

std::optional<ProcessUsageReading> readProcessUsage(int procFd, std::int32_t pid, std::int64_t bootTime,
                                                    bool swapInUse) {
    if (pid <= 0 || procFd < 0) return std::nullopt;
    char name[16];
    const auto [end, ec] = std::to_chars(name, name + sizeof name - 1, pid);
    if (ec != std::errc{}) return std::nullopt;
    *end = '\0';
    const FileDescriptor folder(::openat(procFd, name, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return std::nullopt;
    const int dir = folder.get();
    std::optional<ProcessUsageReading> out;
    std::string buffer;
    ProcessUsageReading reading;
    reading.info.pid = pid;
    // Without swap the footprint is the anonymous pages alone, which statm tells in a fraction of the time
    // the kernel takes to write status.
    const auto memory = [&] {
        if (swapInUse)
            return readAt(dir, "status", buffer, 65536) && parseProcessStatus(buffer, reading.info);
        std::uint64_t resident = 0, shared = 0;
        if (!readAt(dir, "statm", buffer, 4096) || !parseStatm(buffer, resident, shared)) return false;
        const std::uint64_t page = pageSize();
        reading.info.residentBytes = resident * page;
        reading.info.anonymousBytes = resident > shared ? (resident - shared) * page : 0;
        reading.info.footprintBytes = reading.info.anonymousBytes;
        return true;
    };
    if (readAt(dir, "stat", buffer, 65536) && parseProcessStat(buffer, bootTime, reading.info) && memory() &&
        readAt(dir, "io", buffer, 4096)) {
        reading.info.readBytes = text::keyedNumber(buffer, "read_bytes");
        reading.info.writtenBytes = text::keyedNumber(buffer, "write_bytes");
        if (reading.info.readBytes && reading.info.writtenBytes) {
            reading.path = readLinkAt(dir, "exe");
            if (reading.path) withoutDeletedMark(*reading.path);
            if (reading.path && reading.path->empty()) reading.path.reset();
            out = std::move(reading);
        }
    }
    return out;
}

bool parseProcessStat(std::string_view stat, std::int64_t bootTime, ProcessInfo& info) {
    const auto open = stat.find('(');
    // The name may hold ")" itself, so the last one ends it; searched from the end by the C library, as the
    // two hundred characters of figures after it would take a loop per character.
    const auto* last = static_cast<const char*>(::memrchr(stat.data(), ')', stat.size()));
    const auto close = last ? static_cast<std::size_t>(last - stat.data()) : std::string_view::npos;
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
    info.name.assign(stat.substr(open + 1, close - open - 1));
    // f[0] is field 3 (state) of proc(5); field k sits at f[k - 3]. Fields past the 24th are not needed.
    // Split by hand: this runs for every process on every tick, and a set search per character costs more
    // than the rest of the parse.
    std::array<std::string_view, 22> f;
    std::size_t count = 0;
    const auto blank = [](char c) { return c == ' ' || c == '\n'; };
    for (std::size_t pos = close + 1; count < f.size();) {
        while (pos < stat.size() && blank(stat[pos])) ++pos;
        if (pos >= stat.size()) break;
        const std::size_t begin = pos;
        while (pos < stat.size() && !blank(stat[pos])) ++pos;
        f[count++] = stat.substr(begin, pos - begin);
    }
    if (count < f.size() || f[0].size() != 1) return false;
    const auto at = [&](int field) { return f[static_cast<std::size_t>(field - 3)]; };
    const auto u64 = [&](int field) { return text::integer<std::uint64_t>(at(field)).value_or(0); };
    const auto i64 = [&](int field) { return text::integer<std::int64_t>(at(field)).value_or(0); };

    const std::uint64_t hz = clockTicksPerSecond();
    const std::uint64_t page = pageSize();
    info.state = at(3)[0];
    info.status = statusOf(info.state);
    info.ppid = static_cast<std::int32_t>(i64(4));
    info.session = static_cast<std::int32_t>(i64(6));
    info.terminal = static_cast<std::int32_t>(i64(7));
    info.isKernelThread = (u64(9) & kKernelThreadFlag) != 0;
    info.minorFaults = u64(10);
    info.majorFaults = u64(12);
    info.userNanos = ticksToNanos(u64(14), hz);
    info.systemNanos = ticksToNanos(u64(15), hz);
    info.childUserNanos = ticksToNanos(u64(16), hz);
    info.childSystemNanos = ticksToNanos(u64(17), hz);
    info.priority = static_cast<std::int32_t>(i64(18));
    info.nice = static_cast<std::int32_t>(i64(19));
    info.threads = static_cast<std::int32_t>(i64(20));
    info.startTicks = u64(22);
    info.startSeconds = bootTime + static_cast<std::int64_t>(info.startTicks / hz);
    info.startMicros = static_cast<std::int64_t>((info.startTicks % hz) * 1'000'000 / hz);
    info.virtualBytes = u64(23);
    info.residentBytes = u64(24) * page;
    return true;
}

bool parseProcessStatus(std::string_view status, ProcessInfo& info) {
    const auto ids = [&](std::string_view key, std::uint32_t& real, std::uint32_t& effective) {
        const auto value = text::keyed(status, key);
        if (!value) return false;
        const auto parts = text::fields(*value);
        if (parts.size() < 2) return false;
        const auto r = text::integer<std::uint32_t>(parts[0]);
        const auto e = text::integer<std::uint32_t>(parts[1]);
        if (!r || !e) return false;
        real = *r;
        effective = *e;
        return true;
    };
    std::uint32_t realGid = 0;
    if (!ids("Uid", info.ruid, info.uid)) return false;
    ids("Gid", realGid, info.gid);
    const auto kib = [&](std::string_view key) -> std::optional<std::uint64_t> {
        const auto v = text::keyedNumber(status, key);
        if (!v) return std::nullopt;
        return *v * 1024;
    };
    if (const auto rss = kib("VmRSS")) info.residentBytes = *rss;
    info.anonymousBytes = kib("RssAnon").value_or(0);
    info.fileBytes = kib("RssFile").value_or(0);
    info.sharedBytes = kib("RssShmem").value_or(0);
    info.swappedBytes = kib("VmSwap").value_or(0);
    info.footprintBytes = info.anonymousBytes + info.swappedBytes;
    if (const auto threads = text::keyedNumber(status, "Threads"))
        info.threads = static_cast<std::int32_t>(*threads);
    return true;
}

std::optional<std::string> parseCgroup(std::string_view text) {
    std::optional<std::string> systemd;
    for (const auto line : text::lines(text)) {
        const auto first = line.find(':');
        if (first == std::string_view::npos) continue;
        const auto second = line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const auto id = line.substr(0, first);
        const auto controllers = line.substr(first + 1, second - first - 1);
        const auto path = line.substr(second + 1);
        if (id == "0" && controllers.empty()) return std::string(path);
        if (controllers == "name=systemd") systemd = std::string(path);
    }
    return systemd;
}

ProcessSource& ProcessSource::system() {
    static const auto source = makeLinuxProcessSource(FsRoot::system());
    return *source;
}

std::unique_ptr<ProcessSource> serialized(std::unique_ptr<ProcessSource> source) {
    return std::make_unique<SerializedProcessSource>(std::move(source));
}

ProcessSource& sharedProcessTable() {
    static const auto table = serialized(makeLinuxProcessTable(FsRoot::system()));
    return *table;
}

std::unique_ptr<ProcessSource> makeLinuxProcessSource(const FsRoot& root) {
    return std::make_unique<LinuxProcessSource>(root, false, 0);
}

std::unique_ptr<ProcessSource> makeLinuxProcessTable(const FsRoot& root, int keptDescriptors) {
    return std::make_unique<LinuxProcessSource>(root, true, keptDescriptors);
}

}  // namespace korvista::platform
