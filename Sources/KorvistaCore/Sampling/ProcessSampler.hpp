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

    // Processor time that reached a running process's children's time since its last reading: what ended
    // processes it reaped used after their last reading, and what children no reading met used in their
    // whole lives. The kernel gives the sum; `owners` split it: the ended processes a reading met, pid and
    // start, each with its part, in proportion to what each was using at its last reading and no more than
    // it could have used since at that pace. The rest (all of it without owners) is the running process's
    // own children's, which no reading met.
    struct EndedTime {
        struct Owner {
            std::int32_t pid = 0;
            double startTime = 0;
            double part = 0;
            friend bool operator==(const Owner&, const Owner&) = default;
        };
        // An ended process that no reading met, known from its exit record: placed where its parent line
        // and name would have placed it alive.
        struct Unmet {
            std::int32_t ppid = 0;
            std::uint32_t uid = 0;
            std::string command;  // the kernel's short name
            friend bool operator==(const Unmet&, const Unmet&) = default;
        };
        std::int32_t pid = 0;  // the running process (the ended one itself where `unmet`)
        double startTime = 0;
        double cpuPercent = 0;  // percent of one core over the running process's interval
        std::vector<Owner> owners;
        std::optional<Unmet> unmet;
        friend bool operator==(const EndedTime&, const EndedTime&) = default;
    };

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
    // The processors whose time an interval can hold at most (the machine's, unless a test says otherwise).
    void setProcessors(double count) { processors_ = count; }

    // Seconds between two listings.
    double listInterval() const { return listInterval_; }
    void setListInterval(double seconds) { listInterval_ = seconds; }

    // `countersOnly`: a reading that only sets the reference counters for the next one, and that nothing
    // shows: the executables' paths are not read (names are the kernel's short names) until a full reading.
    Result sample(bool countersOnly = false);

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
    // A process: its pid together with its start time, so a reused pid is another process.
    using Key = std::pair<std::int32_t, double>;

    struct Counters {
        double cpuNanos = 0;
        // The children's processor time (cutime + cstime); absent where only the helper's figures came.
        std::optional<double> childNanos;
        // Storage counters; absent when the kernel does not let this user read them, so a later reading
        // never measures against a zero it did not see.
        std::optional<std::uint64_t> diskRead;
        std::optional<std::uint64_t> diskWritten;
        std::uint64_t energyNJ = 0;
        double pCoreNanos = 0;
        std::uint64_t instructions = 0;
        std::uint64_t cycles = 0;
        std::uint64_t footprint = 0;
        std::uint64_t at = 0;  // when these were read (boot-time clock, ns)
        std::int32_t ppid = 0;
    };
    // What is kept about one process from one call to the next: its counters (absent when none could be
    // read) and its executable path as read, with the short name the process had then: a new short name
    // means the process may have run another program (exec keeps the pid and the start), so the path is read
    // again.
    struct Kept {
        Key key;
        std::optional<Counters> counters;
        std::optional<std::string> path;
        bool pathRead = false;  // `path` was looked for (a counters-only reading does not)
        std::string shortName;
        // The name from the command line when the kernel cut the short name and the path is hidden.
        std::optional<std::string> fullName;
        // What it was using at this reading, in cores: over the interval since its last reading, or over its
        // life where this reading was its first.
        double pace = 0;
    };
    // An ended process as its last reading left it: what it was using then (cores) and when that was.
    struct Owner {
        Key key;
        double pace = 0;
        std::uint64_t at = 0;  // boot-time clock, ns
    };
    // The totals of processes that ended, still to be taken from their reaper's next deltas: the kernel adds
    // a reaped process's storage totals to its reaper's counters and its processor time, its own children's
    // included, to the reaper's children's time, and the ended process's own rates showed them up to its last
    // reading. `owners`: the ended processes whose time the rest of the reaper's children's time is.
    struct Reaped {
        std::uint64_t read = 0;
        std::uint64_t written = 0;
        double cpuNanos = 0;
        std::vector<Owner> owners;
        int samplesLeft = 0;

        // Takes in another's totals and owners (its samples left aside).
        void add(const Reaped& other) {
            read += other.read;
            written += other.written;
            cpuNanos += other.cpuNanos;
            owners.insert(owners.end(), other.owners.begin(), other.owners.end());
        }
    };
    // An ended process whose parent ended too: its parent reaped it first, or the kernel handed it to a
    // reaper up the line (a subreaper, else init). All that a parent leaves go to one reaper together, whose
    // children's time grew by at least what they had used; until one did, they wait a reading.
    struct Orphan {
        std::int32_t parent = 0;  // the recorded parent, ended
        std::int32_t from = 0;    // the first running process up its recorded parents
        Reaped totals;
    };

    void refreshListed(std::uint64_t now);

    // The phases of one sample(), in order.
    // Reads every listed process into infos_ and readAt_; true when some process may not be read.
    bool readProcesses(const std::vector<std::int32_t>& pids);
    // Runs or drops the process listing, which only processes that may not be read need.
    void updateListing(bool denied, std::uint64_t now);
    // The helper's figures for other users' processes whose counters the kernel keeps from this user.
    std::map<std::int32_t, PrivilegedUsage> helperUsage(const std::vector<std::int32_t>& pids) const;
    // Takes note of the totals of processes that ended, for their reapers' next deltas; where `exits` holds
    // an ended process's record, what it read and wrote after its last reading goes to `result`'s endedDisk.
    void noteReaped(const std::vector<std::int32_t>& pids, const platform::ExitBatch* exits, double sampleDt,
                    Result& result);
    // Finds the reapers of ended processes whose parents ended too (orphans_), among the running processes
    // up their line.
    void placeOrphans(const std::vector<std::int32_t>& pids, std::vector<Orphan> orphans);
    // What a running process's children's time and storage counters grew by since its last reading; each
    // none without two readings of it.
    struct Gained {
        std::optional<double> childNanos;
        std::optional<std::uint64_t> read;
        std::optional<std::uint64_t> written;
    };
    Gained gainedSinceLastCall(std::size_t i, std::int32_t pid) const;
    // One process's sample (the walk's `i`th reading), its state carried into nextKept_; none when neither
    // the walk nor the listing met it.
    std::optional<ProcessSample> sampleProcess(std::size_t i, std::int32_t pid,
                                               const std::map<std::int32_t, PrivilegedUsage>& helper,
                                               bool countersOnly, double sampleDt, Result& result);
    // The ended processes' time of this interval from the exit records (pendingExits_ and `batch`): each
    // process the last call met and this one found gone, what it used after that reading, to its app; each
    // that no reading met, its whole life. None when the interval cannot be told exact (`lost` says how
    // many records are missing).
    std::optional<std::vector<EndedTime>> endedFromRecords(const std::vector<std::int32_t>& pids,
                                                           platform::ExitBatch batch, double sampleDt,
                                                           platform::ExitLoss& lost);
    // The parents that this walk read after one of their children (a lower pid): the child may have ended
    // and been reaped between the two readings, so the parent's children's time may hold its whole life.
    void noteEarlierChildren(const std::vector<std::int32_t>& pids);
    // Orders nextKept_ and makes it the list the next call looks up; ages the reaped totals.
    void keepForNextCall();

    // What the last call kept of a process; none where it did not meet it.
    Kept* keptFrom(const Key& key);
    // The exit record of an ended process, among those waiting and `exits`; none without one.
    const platform::ExitRecord* recordOf(const platform::ExitBatch& exits, const Key& key) const;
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
    // Whether the process began after the last call: its pid was not listed then, or named another
    // process.
    bool bornSinceLastCall(std::int32_t pid) const;
    // The parts of `gained` (ns of ended processes' time that reached a running process read at `at`) that
    // go to each owner: in proportion to their paces, none above what its pace allows since its reading.
    static std::vector<EndedTime::Owner> split(double gained, const std::vector<Owner>& owners,
                                               std::uint64_t at);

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
    std::map<std::int32_t, Reaped> reaped_;  // by the reaper's pid
    std::vector<Orphan> orphans_;            // not yet placed
    // The estimate's children's time held from the last call, by reaper: it may hold a child read alive then
    // and reaped before its parent's reading, which only this call, finding the child gone, can take out.
    std::map<Key, double> held_;
    std::vector<std::int32_t> earlierChildren_;  // sorted parents' pids (noteEarlierChildren)
    double processors_ = 1;
    ExitRecordsFn exitRecords_;
    // Exit records whose process this call still found (a zombie, or read just before it ended).
    std::vector<platform::ExitRecord> pendingExits_;
    bool listenedLastTake_ = false;  // the last take could listen: this call's records cover the interval
    std::map<std::int32_t, Listed> listed_;
    std::map<std::int32_t, double> listedCPU_;
    std::uint64_t listedAt_ = 0;
    double listInterval_ = 5.0;
};

}  // namespace korvista
