#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Base/FsRoot.hpp"

// The process list and what the kernel tells about each process.
namespace korvista::platform {

// Process states in the numbering of the BSD process-info record.
inline constexpr int kProcessIdle = 1;      // being created
inline constexpr int kProcessRunning = 2;   // R
inline constexpr int kProcessSleeping = 3;  // S, D, I, W, P
inline constexpr int kProcessStopped = 4;   // T (stopped), t (traced)
inline constexpr int kProcessZombie = 5;    // Z, X

// What one read of /proc/<pid>/{stat,status,io} gives about a process. Times are nanoseconds; sizes bytes.
struct ProcessInfo {
    std::int32_t pid = 0;
    std::int32_t ppid = 0;
    std::uint32_t uid = 0;   // effective user id ("Uid:" second field); the folder's owner without status
    std::uint32_t ruid = 0;  // real user id
    std::uint32_t gid = 0;   // effective group id
    // The kernel's short name (comm, at most 15 bytes): the text between the first "(" and the last ")" of
    // stat, so a name that itself holds ") (" stays whole.
    std::string name;
    char state = '?';               // the state letter of stat
    int status = 0;                 // the state as kProcess* above
    std::uint64_t startTicks = 0;   // start in clock ticks after boot (stat field 22)
    std::int64_t startSeconds = 0;  // start time: whole seconds since 1970 (boot time + ticks)
    std::int64_t startMicros = 0;   // and the microseconds within that second
    std::uint64_t userNanos = 0;    // processor time in user mode (utime)
    std::uint64_t systemNanos = 0;  // processor time in kernel mode (stime)
    // The processor time of the children it has waited for, their own children's included (cutime,
    // cstime): what ended processes used reaches their parent here.
    std::uint64_t childUserNanos = 0;
    std::uint64_t childSystemNanos = 0;
    std::int32_t priority = 0;  // the scheduler priority field of stat
    std::int32_t nice = 0;
    std::int32_t threads = 0;
    std::uint64_t residentBytes = 0;   // VmRSS (stat's rss without status)
    std::uint64_t virtualBytes = 0;    // vsize
    std::uint64_t anonymousBytes = 0;  // RssAnon
    std::uint64_t fileBytes = 0;       // RssFile
    std::uint64_t sharedBytes = 0;     // RssShmem
    std::uint64_t swappedBytes = 0;    // VmSwap
    // The memory the process is answerable for: its private anonymous memory, resident or swapped out
    // (RssAnon + VmSwap). Mapped files and shared memory are left out, as they may be dropped or shared.
    std::uint64_t footprintBytes = 0;
    std::uint64_t minorFaults = 0;
    std::uint64_t majorFaults = 0;
    // Storage bytes from /proc/<pid>/io (read_bytes, write_bytes). The file is readable only for the
    // user's own processes (or with ptrace rights), so these are absent for others.
    std::optional<std::uint64_t> readBytes;
    std::optional<std::uint64_t> writtenBytes;
    bool isKernelThread = false;  // PF_KTHREAD in the stat flags
    // The controlling terminal's device number (stat's tty_nr); 0 when the process has none.
    std::int32_t terminal = 0;
    // The session it belongs to: the pid of the process that began it (stat's session); 0 for the
    // kernel's own and those that never left init's.
    std::int32_t session = 0;

    // Start time as seconds since 1970 with the microseconds as fraction.
    double startTime() const {
        return static_cast<double>(startSeconds) + static_cast<double>(startMicros) / 1e6;
    }
    friend bool operator==(const ProcessInfo&, const ProcessInfo&) = default;
};

// The socket inodes among one process's descriptors.
struct ProcessSockets {
    std::int32_t pid = 0;
    std::uint64_t startTicks = 0;       // start in clock ticks after boot: with the pid, its identity
    std::uint32_t uid = 0;              // the process's effective user, once info() has read it
    std::vector<std::uint64_t> inodes;  // ascending, each once
    friend bool operator==(const ProcessSockets&, const ProcessSockets&) = default;
};

// What a call of ProcessSource::processSockets() reads. Reading a process's descriptors takes one call per
// descriptor, so a source that keeps state reads them only when asked: a call with the scope `known` reads
// nothing and gives what the last reads found, for the processes still listed; `counts` checks every
// process's descriptor count (one call each) and notes those whose count changed since it was last
// checked; the caller asks for `changed` (those, and new processes) or `every` process to be read when a
// socket turns up that no process is known to hold, or a holder's count moved.
struct SocketRead {
    enum class Scope { known, counts, changed, every };
    Scope scope = Scope::counts;
    const std::set<std::uint32_t>* users = nullptr;  // changed, every: only these users' processes; none: all
    const std::set<std::int32_t>* pids = nullptr;  // counts, changed, every: only these processes; none: all
    // every: a process whose descriptors were read at or after this count check (countChecks()), and whose
    // count has not moved since, is not read again; 0: every process is read.
    std::uint64_t readSince = 0;
};

class ProcessSource {
public:
    virtual ~ProcessSource() = default;

    // Every pid in /proc, ascending. Empty when /proc cannot be listed.
    virtual std::vector<std::int32_t> allPids() = 0;
    // Absent when the process is gone (its stat cannot be read); partial when status or io is not readable.
    virtual std::optional<ProcessInfo> info(std::int32_t pid) = 0;
    // Whether the process is a kernel thread, its controlling terminal (0: none) and its session, as the last
    // info() of it read them, without reading again (a source that keeps nothing reads info() now). Absent
    // when the process cannot be read.
    struct Kind {
        bool kernelThread = false;
        std::int32_t terminal = 0;
        std::int32_t session = 0;
    };
    virtual std::optional<Kind> kind(std::int32_t pid) {
        const auto read = info(pid);
        if (!read) return std::nullopt;
        return Kind{read->isKernelThread, read->terminal, read->session};
    }
    // Whether the last info() that gave nothing met a process that is there but may not be read by this
    // user (/proc mounted with hidepid), rather than one that is gone.
    virtual bool infoDenied() const { return false; }
    // The executable's path (/proc/<pid>/exe), with a trailing " (deleted)" of a replaced file removed.
    // Absent for kernel threads, processes of other users and vanished ones.
    virtual std::optional<std::string> path(std::int32_t pid) = 0;
    // The argument vector, program first (processArguments below). Empty for kernel threads and vanished
    // processes.
    virtual std::vector<std::string> arguments(std::int32_t pid) = 0;
    // The working folder (processWorkingDirectory below); absent when it cannot be read.
    virtual std::optional<std::string> workingDirectory(std::int32_t pid) = 0;
    // The cgroup path in the unified hierarchy ("0::" line of /proc/<pid>/cgroup), else the one of the
    // "name=systemd" hierarchy: "/user.slice/user-1000.slice/user@1000.service/app.slice/app-….scope".
    // Absent when it cannot be read.
    virtual std::optional<std::string> cgroup(std::int32_t pid) = 0;
    // The socket inodes held by each process of the last allPids() listing whose descriptors can be found,
    // by pid, as `request` asks (see SocketRead). A source that keeps nothing reads every process's
    // descriptors on every call, whatever it is asked.
    virtual std::vector<ProcessSockets> processSockets(const SocketRead& request = {}) = 0;
    // The descriptor count checks made so far (0 for a source that keeps nothing): a read after the check
    // numbered N saw every socket that existed when check N was made.
    virtual std::uint64_t countChecks() const { return 0; }
    // How many descriptors the process held at the last count check; absent where none counted it (a source
    // that keeps nothing) or it could not be counted.
    virtual std::optional<std::size_t> countedDescriptors(std::int32_t) const { return std::nullopt; }

    static ProcessSource& system();
};

// The Linux backend over /proc under `root`; start times use that root's boot time. It keeps nothing
// between calls and may be used from any thread.
std::unique_ptr<ProcessSource> makeLinuxProcessSource(const FsRoot& root = FsRoot::system());

// The Linux backend for a reader that walks every process on every tick: it keeps a descriptor of each
// listed process's /proc folder while the process lives and reads its files relative to it, so a pid
// reused by a new process cannot be mistaken for the old one; on the system's own /proc it keeps the stat
// and io files open too and reads them again from their start, a third of the cost of opening them. At
// most `keptDescriptors` are kept (-1: as many as the descriptor limit comfortably allows), each process's
// folder and stat file before any other file; processes past that are read by path. The figures of status are
// read again only when stat shows they may have changed (a new name, a resident size that fell or moved while
// pages are in swap), and at least every 16th reading. From its second reading on, a process's schedstat file
// is kept too (before its io file, while the budget allows) and read first: a process of one thread that has
// not been given the processor since its last reading, whose parent was read in the same walk and stands, is
// given that reading again without its other files, which nothing it did can have moved; what another process
// changes meanwhile (a nice value, pages reclaimed) comes with the next full reading, at least every 16th.
// Processes that leave the listing are forgotten at the next allPids(); on the system's own /proc, the
// processes made since the last listing are found by their new ids while they are few, without listing /proc
// again, as long as /proc/stat counts no more tasks made than ids passed (a process made on an id set back
// counts beyond them) and /proc's link count no more processes than listed; where those counts take in
// another pid namespace's tasks too, /proc is listed each time. Used from one thread.
std::unique_ptr<ProcessSource> makeLinuxProcessTable(const FsRoot& root = FsRoot::system(),
                                                     int keptDescriptors = -1);

// `source` with its calls taken one at a time, so it may be used from any thread. infoDenied() tells about
// the last info() of any thread: only one reader should call info().
std::unique_ptr<ProcessSource> serialized(std::unique_ptr<ProcessSource> source);

// The program's one table over the system's /proc (makeLinuxProcessTable, serialized), shared by the readers
// that walk every process or its descriptors: the sampler and the listening-socket lookup. One table keeps
// each folder and file open once, within one budget of descriptors, and what one reader learnt about a
// process's descriptors serves the other.
ProcessSource& sharedProcessTable();

// Single reads by pid, for callers that need one fact and no source.
// The arguments in /proc/<pid>/cmdline, each ended by a NUL byte; trailing bytes without one are not an
// argument the process was given. The bytes as they are, not checked for UTF-8.
std::vector<std::string> processArguments(std::int32_t pid, const FsRoot& root = FsRoot::system());
// The target of /proc/<pid>/cwd, without the " (deleted)" mark of a removed folder; absent when unreadable.
std::optional<std::string> processWorkingDirectory(std::int32_t pid, const FsRoot& root = FsRoot::system());
// The real user id ("Uid:" of /proc/<pid>/status); absent when it cannot be read.
std::optional<std::uint32_t> processRealUser(std::int32_t pid, const FsRoot& root = FsRoot::system());
// The kernel's short name of the process (/proc/<pid>/comm: at most 15 bytes of the name it was started by,
// or the one it gave itself); absent when it cannot be read.
std::optional<std::string> processShortName(std::int32_t pid, const FsRoot& root = FsRoot::system());
// The device and inode of the file the process runs (what /proc/<pid>/exe leads to); absent when unreadable.
std::optional<std::pair<std::uint64_t, std::uint64_t>> processExecutableId(
    std::int32_t pid, const FsRoot& root = FsRoot::system());
// The pids /proc lists now, lowest first whatever the listing's order.
std::vector<std::int32_t> procPids(const FsRoot& root = FsRoot::system());

// What the privileged helper reads of one process: stat, status, io and the executable's link, all through
// one descriptor of its /proc folder (opened below the open /proc folder `procFd`), so every figure belongs
// to the same process even when the pid is reused meanwhile. Absent when the process is gone or its stat,
// status or io cannot be read; `path` is absent alone when the link cannot be read. `swapInUse` false (the
// machine has no swap) reads statm in place of status: the footprint is then the anonymous pages, and the ids
// and thread count of `info` are left unread.
struct ProcessUsageReading {
    ProcessInfo info;  // readBytes and writtenBytes hold
    std::optional<std::string> path;
};
std::optional<ProcessUsageReading> readProcessUsage(int procFd, std::int32_t pid, std::int64_t bootTime,
                                                    bool swapInUse = true);
// The /proc folder at `proc` opened for readProcessUsage (the caller closes it); -1, errno set, when it
// cannot be opened.
int openProcFolder(const std::filesystem::path& proc);

// Parsers, exposed for tests and for readers of single files.
// Fills the stat-derived fields of `info` from the text of /proc/<pid>/stat; false when it is malformed.
bool parseProcessStat(std::string_view stat, std::int64_t bootTime, ProcessInfo& info);
// Fills the status-derived fields (ids, memory); returns false when no Uid line is present.
bool parseProcessStatus(std::string_view status, ProcessInfo& info);
// The path of the unified (or else the systemd) hierarchy in /proc/<pid>/cgroup text.
std::optional<std::string> parseCgroup(std::string_view text);

}  // namespace korvista::platform
