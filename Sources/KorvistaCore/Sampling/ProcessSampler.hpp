#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KorvistaCore/Model/ProcessRecords.hpp"
#include "KorvistaCore/Sampling/EndedTimePlacement.hpp"
#include "Platform/Processes/ExitRecords.hpp"

namespace korvista {

class Clock;
namespace platform {
class ProcessSource;
struct ProcessInfo;
}  // namespace platform

// Figures about a process that this program may not read itself, supplied by the privileged helper.
struct PrivilegedUsage {
    double startTime = 0;         // seconds since 1970, as the helper saw it
    std::uint64_t footprint = 0;  // bytes
    std::uint64_t cpuTicks = 0;   // processor time in absolute-time ticks (Sys::nanosPerTick each)
    std::uint64_t diskRead = 0;   // bytes
    std::uint64_t diskWritten = 0;
    std::uint64_t energyNJ = 0;  // nanojoules
    std::optional<std::string> path;

    PrivilegedUsage() = default;
    PrivilegedUsage(double startTime, std::uint64_t footprint, std::uint64_t cpuTicks, std::uint64_t diskRead,
                    std::uint64_t diskWritten, std::uint64_t energyNJ, std::optional<std::string> path)
        : startTime(startTime),
          footprint(footprint),
          cpuTicks(cpuTicks),
          diskRead(diskRead),
          diskWritten(diskWritten),
          energyNJ(energyNJ),
          path(std::move(path)) {}
};

// Every running process as one ProcessSample per tick, with rates measured against the previous call.
// Sources: the kernel's per-process files, a periodic process listing by the system's `ps` (which also
// covers processes that cannot be read in detail) and, for those, figures from the privileged helper.
class ProcessSampler {
public:
    // One row of the process listing.
    struct Listed {
        std::int32_t pid = 0;
        std::int32_t ppid = 0;
        std::uint32_t uid = 0;
        double cpuSeconds = 0;
        std::uint64_t residentBytes = 0;
        std::string command;  // the listing's command column as printed (may hold blanks)
        friend bool operator==(const Listed&, const Listed&) = default;
    };

    // Processor time of ended processes, and where it goes (EndedTimePlacement).
    using EndedTime = korvista::EndedTime;

    // What a process that ended read and wrote after its last reading, from its exit record, in bytes a
    // second over this interval: its reaper's counters took these in, and its reaper's rates leave them out.
    using EndedDisk = AppGroup::EndedDisk;

    struct Result {
        std::vector<ProcessSample> samples;  // in the kernel's pid order
        std::vector<EndedTime> ended;
        std::vector<EndedDisk> endedDisk;
        std::int64_t restricted = 0;  // samples without counters of their own or of the helper
        // The samples whose files behind the kernel's access check (io, fd, fdinfo) this user may not read,
        // ascending: what they hold (sockets, graphics and neural clients) is out of sight. The helper's
        // figures do not change it.
        std::vector<std::int32_t> unreadable;
        // Some process came with an energy count. Linux keeps none per process (the helper reports 0), so
        // without one every powerWatts is unmeasured, not zero.
        bool energyCounted = false;
        // Where exit records can be had: whether every process that ended in this interval was placed from
        // its own record (true), or the interval had to be estimated from the reapers' counters (false);
        // none without a source of records, or without an interval.
        std::optional<bool> endedExact;
        // Exit records missing in this interval (lost by the kernel or the helper, or a process found gone
        // with no record), or a source that restarted or did not answer: why it was estimated.
        platform::ExitLoss exitLoss;
    };

    using PrivilegedUsageFn =
        std::function<std::map<std::int32_t, PrivilegedUsage>(const std::vector<std::int32_t>&)>;
    using ListFn = std::function<std::vector<Listed>()>;
    // Every process end since the last call, from the kernel's exit records.
    using ExitRecordsFn = std::function<platform::ExitBatch()>;

    // This machine's processes and `ps`.
    ProcessSampler();
    // `list` empty: listProcesses().
    ProcessSampler(platform::ProcessSource& processes, const Clock& clock, ListFn list, uid_t ownUid);

    ~ProcessSampler();
    ProcessSampler(const ProcessSampler&) = delete;
    ProcessSampler& operator=(const ProcessSampler&) = delete;

    const PrivilegedUsageFn& privilegedUsage() const { return privilegedUsage_; }
    void setPrivilegedUsage(PrivilegedUsageFn fn) { privilegedUsage_ = std::move(fn); }

    // Where set, processes that end are placed from their own exit records, and the reapers' counters only
    // estimate an interval whose records are not all there. The source is asked once at once, so that the
    // first reading's interval is covered.
    void setExitRecords(ExitRecordsFn fn);
    bool hasExitRecords() const { return static_cast<bool>(exitRecords_); }
    // The device and inode of a process's executable, read once per program a process is met with; by default
    // a stat of /proc/<pid>/exe.
    using ExecutableIdFn =
        std::function<std::optional<std::pair<std::uint64_t, std::uint64_t>>(std::int32_t)>;
    void setExecutableIds(ExecutableIdFn fn) { executableIds_ = std::move(fn); }
    // The processors whose time an interval can hold at most (the machine's, unless a test says otherwise).
    void setProcessors(double count) { placement_.setProcessors(count); }

    // Seconds between two listings.
    double listInterval() const { return listInterval_; }
    void setListInterval(double seconds) { listInterval_ = seconds; }

    // `countersOnly`: a reading that only sets the reference counters for the next one, and that nothing
    // shows: the executables' paths are not read (names are the kernel's short names) until a full reading.
    Result sample(bool countersOnly = false);
    // The next sample() is the last (a one-shot answer): what the estimate would keep back for a later
    // reading is placed in it, by what can be told after its walk.
    void lastSampleNext();

    // Runs `ps` once and parses it; without `ps`, one empty row (uid 0) per pid.
    static std::vector<Listed> listProcesses();
    static std::vector<Listed> parsePS(std::string_view text);
    // "[[dd-]hh:]mm:ss[.hh]" as seconds.
    static double parseCPUTime(std::string_view text);
    static std::vector<std::int32_t> allPIDs();
    static std::optional<std::string> path(std::int32_t pid);

    // The display name: the executable's file name, else the listing's command (its file name when it is a
    // path), else the kernel's short name, else "?"; printable (utf8::printable).
    static std::string name(const platform::ProcessInfo* bsd, const std::optional<std::string>& path,
                            std::string_view command);
    // The kernel keeps a process's short name to this many bytes.
    static constexpr std::size_t kCommLength = 15;
    // The full program name of a process whose short name the kernel cut: the file name of the command
    // line's first argument, when that is longer and begins with the short name; none otherwise.
    static std::optional<std::string> nameFromArguments(std::string_view shortName,
                                                        const std::vector<std::string>& arguments);

private:
    using Key = ProcessKey;
    using Counters = ProcessCounters;
    using Kept = KeptProcess;

    void refreshListed(std::uint64_t now);

    // The phases of one sample(), in order.
    // Reads every listed process into infos_ and readAt_; true when some process may not be read.
    bool readProcesses(const std::vector<std::int32_t>& pids);
    // Runs or drops the process listing, which only processes that may not be read need.
    void updateListing(bool denied, std::uint64_t now);
    // The helper's figures for other users' processes whose counters the kernel keeps from this user.
    std::map<std::int32_t, PrivilegedUsage> helperUsage(const std::vector<std::int32_t>& pids) const;
    // One process's sample (the walk's `i`th reading), its state carried into nextKept_; none when neither
    // the walk nor the listing met it.
    std::optional<ProcessSample> sampleProcess(std::size_t i, std::int32_t pid,
                                               const std::map<std::int32_t, PrivilegedUsage>& helper,
                                               bool countersOnly, double sampleDt, Result& result);
    // This call's walk (`pids`) as the placement of ended time looks at it.
    ProcessWalk walk(const std::vector<std::int32_t>& pids) const;
    // Orders nextKept_ and makes it the list the next call looks up; ages the reaped totals.
    void keepForNextCall();

    // What the last call kept of a process; none where it did not meet it.
    Kept* keptFrom(const Key& key);
    const Kept* keptFrom(const Key& key) const;
    // Parts of sampleProcess.
    // The path and full name: carried over from `before`, or read for a new process.
    void identify(Kept& kept, Kept* before, std::int32_t pid, const platform::ProcessInfo* bsd,
                  const PrivilegedUsage* usage, const Listed* row, bool countersOnly);
    static std::optional<Counters> countersOf(const platform::ProcessInfo* bsd, const PrivilegedUsage* usage,
                                              double start, std::uint64_t at, Result& result);
    // Rates from the counters of two readings of one process.
    void measureRates(ProcessSample& s, const Counters& c, const Counters& prev, double sampleDt,
                      Result& result);

    platform::ProcessSource& processes_;
    const Clock& clock_;
    ListFn list_;
    uid_t ownUid_;
    std::uint64_t clockTicks_;  // the kernel's clock ticks a second, in which start times are counted
    PrivilegedUsageFn privilegedUsage_;
    // Every process the last call met, ordered by key: looked up by binary search, rebuilt on each call in
    // the pid order of the walk (so what a call did not meet drops out), its storage reused.
    std::vector<Kept> kept_;
    std::vector<Kept> nextKept_;
    std::uint64_t previousTime_ = 0;
    std::uint64_t lastCallTime_ = 0;      // previousTime_ before this call
    std::vector<std::int32_t> lastPids_;  // the last call's pid list
    // The walk's readings, kept so their storage serves the next call.
    std::vector<std::optional<platform::ProcessInfo>> infos_;
    std::vector<std::uint64_t> readAt_;
    // The wall clock's seconds at boot as the process files count starts (0 until a reading gives it).
    double bootWall_ = 0;
    ExitRecordsFn exitRecords_;
    EndedTimePlacement placement_;
    ExecutableIdFn executableIds_;
    std::map<std::int32_t, Listed> listed_;
    std::map<std::int32_t, double> listedCPU_;
    std::uint64_t listedAt_ = 0;
    double listInterval_ = 5.0;
};

}  // namespace korvista
