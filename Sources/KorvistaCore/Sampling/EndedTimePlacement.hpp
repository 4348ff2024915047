#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "KorvistaCore/Model/ProcessRecords.hpp"
#include "Platform/Processes/ExitRecords.hpp"
#include "Platform/Processes/Processes.hpp"

namespace korvista {

// Processor time that processes used after their last reading, or in a life no reading met: where it goes.
// `pid` and `startTime` name a running process whose children's time grew (its reaper), or the ended
// process itself where its own record or `unmet` tells its time; `owners` split it among ended processes a
// reading met, each its part. The rest is the running process's own children's, which no reading met.
struct EndedTime {
    struct Owner {
        std::int32_t pid = 0;
        double startTime = 0;
        double part = 0;
        friend bool operator==(const Owner&, const Owner&) = default;
    };
    // An ended process that no reading met, known from its exit record: placed where its parent line and
    // name would have placed it alive.
    struct Unmet {
        std::int32_t ppid = 0;
        std::uint32_t uid = 0;
        std::string command;  // the kernel's short name
        // The program a running process was read with that has the same executable: its name is the one
        // program's, however it was called (a link's name, a short name the kernel cut).
        std::optional<std::string> program;
        friend bool operator==(const Unmet&, const Unmet&) = default;
    };
    std::int32_t pid = 0;  // the running process (the ended one itself where `unmet`)
    double startTime = 0;
    double cpuPercent = 0;  // percent of one core over the running process's interval
    std::vector<Owner> owners;
    std::optional<Unmet> unmet;
    friend bool operator==(const EndedTime&, const EndedTime&) = default;
};

// A process: its pid together with its start time, so a reused pid is another process.
using ProcessKey = std::pair<std::int32_t, double>;

// One process's counters as one reading found them.
struct ProcessCounters {
    double cpuNanos = 0;
    // The children's processor time (cutime + cstime); absent where only the helper's figures came.
    std::optional<double> childNanos;
    // Storage counters; absent when the kernel does not let this user read them, so a later reading never
    // measures against a zero it did not see.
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

// What is kept about one process from one call to the next: its counters (absent when none could be read)
// and its executable path as read, with the short name the process had then: a new short name means the
// process may have run another program (exec keeps the pid and the start), so the path is read again.
struct KeptProcess {
    ProcessKey key;
    std::optional<ProcessCounters> counters;
    std::optional<std::string> path;
    bool pathRead = false;  // `path` was looked for (a counters-only reading does not)
    std::string shortName;
    // The name from the command line when the kernel cut the short name and the path is hidden.
    std::optional<std::string> fullName;
    // What it was using at this reading, in cores: over the interval since its last reading, or over its life
    // where this reading was its first.
    double pace = 0;
    // Read already ended (a zombie): its counters are its whole life but for what it spends after.
    bool zombie = false;
    // Its executable's device and inode, read when its path was (0: unknown).
    std::uint64_t exeDevice = 0;
    std::uint64_t exeInode = 0;
};

// What one call's walk read, as the placement of ended time looks at it.
struct ProcessWalk {
    const std::vector<std::int32_t>& pids;                           // ascending
    const std::vector<std::optional<platform::ProcessInfo>>& infos;  // by place in `pids`
    const std::vector<std::uint64_t>& readAt;                        // boot-time clock, ns
    std::function<bool(std::int32_t)> listed;                        // the process listing shows the pid
    const std::vector<KeptProcess>& last;                            // the last call's, ordered by key
    const std::vector<std::int32_t>& lastPids;                       // the last call's pid list
    const std::vector<KeptProcess>& current;                         // this call's, in walk order
    // The wall clock's seconds at boot, as the process files count starts (0: unknown): a start to the
    // boot-time clock.
    double bootWall = 0;
};

// Where the time of processes that ended goes, and why. A process that ends hands its processor time and its
// storage totals to its reaper (its parent, else a subreaper or init up the line): the kernel adds them to
// the reaper's children's time and counters. Where the kernel's exit records can be had, each ended process's
// time after its last reading comes from its own record, to the app that reading placed it in, and one no
// reading met counts its whole life; the reapers' counters only estimate an interval whose records are not
// all there: the reaper's gain, less what the ended processes' readings showed, split among them by their
// last pace, within what the processors could run.
class EndedTimePlacement {
public:
    using EndedDisk = AppGroup::EndedDisk;

    // The processors whose time an interval can hold at most.
    void setProcessors(double count) { processors_ = count; }
    double processors() const { return processors_; }
    // A new source of records: what is waiting is dropped; `listening` whether its first take could listen.
    void restart(bool listening);

    // Before the samples: takes note of the totals of processes that ended since the last call, for their
    // reapers' deltas; where `exits` holds an ended process's record, what it read and wrote after its last
    // reading goes to `endedDisk`.
    void begin(const ProcessWalk& walk, const platform::ExitBatch* exits, double sampleDt,
               std::vector<EndedDisk>& endedDisk);
    // A running process's storage deltas since its last reading, less what reaped children brought in.
    std::uint64_t ownRead(std::int32_t pid, std::uint64_t delta) { return own(pid, delta, &Reaped::read); }
    std::uint64_t ownWritten(std::int32_t pid, std::uint64_t delta) {
        return own(pid, delta, &Reaped::written);
    }
    // A running process's children's time since its last reading (`fresh`, ns, over `dt` seconds, read at
    // `at`): what of it is ended processes' time, and whose (the estimate).
    void reaperGained(const ProcessKey& key, double fresh, double dt, std::uint64_t at,
                      std::vector<EndedTime>& ended);
    // After the samples: the records' placement of the interval, which replaces the estimate where it is
    // whole. `endedExact` and `exitLoss` as ProcessSampler::Result tells them.
    void finish(const ProcessWalk& walk, std::optional<platform::ExitBatch> exits, double sampleDt,
                std::vector<EndedTime>& ended, std::optional<bool>& endedExact, platform::ExitLoss& exitLoss);
    // After the call's list of kept processes (`kept`, ordered by key) replaced the last: ages what waits.
    void age(const std::vector<KeptProcess>& kept);
    // The next call is the last (a one-shot answer), which no later reading completes: the gains it would
    // hold are placed in it, less the lives of the children read before their reaper that `readAgain` finds
    // gone after the walk (those may have been reaped before their reaper's reading, and their readings
    // showed them), unless the reaper's children's time read again then grew by them after its reading.
    // `readAgain` gives a process's children's time (ns) read after the walk, none where it is gone.
    void lastCall(std::function<std::optional<double>(const ProcessKey&)> readAgain) {
        lastCall_ = std::move(readAgain);
    }

    // The parts of `gained` (ns of ended processes' time that reached a running process read at `at`) that
    // go to each owner: in proportion to their paces, none above what its pace allows since its reading.
    struct Owner {
        ProcessKey key;
        double pace = 0;       // cores, at its last reading
        std::uint64_t at = 0;  // boot-time clock, ns
    };
    static std::vector<EndedTime::Owner> split(double gained, const std::vector<Owner>& owners,
                                               std::uint64_t at);

    // What the last call kept of a process; none where it did not meet it.
    static const KeptProcess* keptFrom(const std::vector<KeptProcess>& kept, const ProcessKey& key);
    // This walk's reading of a process by pid and a start within a record's rounding; none without one.
    static const KeptProcess* keptFrom(const std::vector<KeptProcess>& walked, std::int32_t pid,
                                       double start);
    // Whether the process began after the last call: its pid was not listed then, or named another process.
    static bool bornSinceLastCall(const ProcessWalk& walk, std::int32_t pid);

private:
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
    // What a running process's children's time and storage counters grew by since its last reading; each
    // none without two readings of it.
    struct Gained {
        std::optional<double> childNanos;
        std::optional<std::uint64_t> read;
        std::optional<std::uint64_t> written;
    };

    std::uint64_t own(std::int32_t pid, std::uint64_t delta, std::uint64_t Reaped::*field);
    // Finds the reapers of ended processes whose parents ended too (orphans_), among the running processes
    // up their line.
    void placeOrphans(const ProcessWalk& walk, std::vector<Orphan> orphans);
    Gained gainedSinceLastCall(const ProcessWalk& walk, std::size_t i, std::int32_t pid) const;
    // The parents that this walk read after one of their children (a lower pid): the child may have ended
    // and been reaped between the two readings, so the parent's children's time may hold its whole life.
    void noteEarlierChildren(const ProcessWalk& walk);
    // The program each executable (device, inode) was read with: this walk's processes first, then the last.
    using ExecutablePrograms = std::map<std::pair<std::uint64_t, std::uint64_t>, std::string>;
    static ExecutablePrograms executablePrograms(const ProcessWalk& walk);
    // The exit records of these pids, among those waiting and then `exits`.
    std::vector<const platform::ExitRecord*> recordsOf(const platform::ExitBatch& exits,
                                                       std::vector<std::int32_t> pids) const;
    // An ended process of this interval, for its reaper's gain: what its record and readings account for.
    struct Member {
        ProcessKey key;
        std::int32_t ppid = 0;
        double known = 0;      // ns: its record (or last reading) and its children's time at its last reading
        bool share = true;     // its end is in no reading (not read as a zombie) nor in its record
        bool whole = true;     // its record holds every thread
        bool withEnd = false;  // its record, read at release, holds its end
        bool missing = false;  // no record came: its time after its reading is estimated
        // Read alive by this walk, its record already heard: its reaper may have reaped it before its own
        // reading, so it counts in this gain (placed when a walk finds it gone).
        bool early = false;
        double cap = 0;  // missing: at most its pace since its reading (ns)
        std::uint64_t endedAt = 0;
        // When the process its running reaper reaped (it, or the first ended one up its line) ended: when
        // the reaper's gain holds it.
        std::uint64_t reapedAt = 0;
        std::uint64_t readAt = 0;               // early: this walk's reading of it
        std::optional<EndedTime::Unmet> unmet;  // no reading met it
    };
    // What goes to one process this interval, ns: one entry per amount as it is found, summed by process in
    // that order once the call's are all in (a storm of ends brings thousands a call, which a tree would
    // take one allocation each).
    struct Placed {
        ProcessKey key;
        double nanos = 0;
        std::uint32_t name = kNoName;  // its place in Placements::names, for one no reading met
        bool reaper = false;           // a running reaper's own children's
    };
    static constexpr std::uint32_t kNoName = ~std::uint32_t{0};
    // A call's amounts, and the names of the processes no reading met kept once beside them (a name moved
    // with each amount and again as they are summed costs more than the rest of a record's placement).
    struct Placements {
        std::vector<Placed> amounts;
        std::vector<EndedTime::Unmet> names;
        void add(const ProcessKey& key, double nanos, bool reaper = false) {
            amounts.push_back(Placed{key, nanos, kNoName, reaper});
        }
        // The name of this amount, to fill in place.
        EndedTime::Unmet& addNamed(const ProcessKey& key, double nanos) {
            amounts.push_back(Placed{key, nanos, static_cast<std::uint32_t>(names.size()), false});
            return names.emplace_back();
        }
        void add(const ProcessKey& key, double nanos, std::optional<EndedTime::Unmet>&& unmet) {
            if (unmet)
                addNamed(key, nanos) = std::move(*unmet);
            else
                add(key, nanos);
        }
    };
    // A reaper's gain and reaped processes that wait for the next call: a reaped process's record is still to
    // come, or it was reaped after the reaper's reading.
    struct Carried {
        double gain = 0;
        std::vector<Member> members;
    };
    // The ended processes' time of this interval from the exit records (pendingExits_ and `batch`): each
    // process the last call met and this one found gone, what it used after that reading; each that no
    // reading met, its whole life; each its end, from its reaper's gain. `lost` says which records are
    // missing.
    // `covered`: records were heard over the whole interval; otherwise a process found gone without its
    // record is estimated at once, its record not owed.
    std::vector<EndedTime> fromRecords(const ProcessWalk& walk, platform::ExitBatch batch, double sampleDt,
                                       bool covered, platform::ExitLoss& lost);
    void shareEnds(const ProcessWalk& walk, std::vector<Member>& members, double sampleDt,
                   Placements& placed);
    std::vector<Member> members_;  // fromRecords' own, kept for their room
    Placements placed_;

    std::map<std::int32_t, Reaped> reaped_;  // by the reaper's pid
    std::vector<Orphan> orphans_;            // not yet placed
    // Orphans that more than one running process up their line could have reaped, none seen taking in
    // orphans: their time is taken out of each one's gain, as it may be in any, and what is taken beyond it
    // is told as unplaced, so another child's time never becomes theirs nor theirs a reaper's own.
    struct Doubtful {
        double total = 0;  // ns, the orphans' readings
        double taken = 0;
        std::map<std::int32_t, double> owed;  // by candidate pid: still to take
        int samplesLeft = 2;
    };
    std::vector<Doubtful> doubtful_;
    // The running processes seen taking in orphans (subreapers), for as long as they run.
    std::set<ProcessKey> adopters_;
    // The recorded parents of processes found gone in the last calls, with the calls left to remember them: a
    // process read before its parent ended (earlier in the same walk) names it as its parent at its last
    // reading, and its reaper is found up that parent's line.
    std::map<std::int32_t, std::pair<std::int32_t, int>> goneParents_;
    // The estimate's children's time held from the last call, by reaper: it may hold a child read alive then
    // and reaped before its parent's reading, which only this call, finding the child gone, can take out.
    // With it the ended processes it was theirs to share then: by its release their reaper has forgotten
    // them.
    struct Held {
        double nanos = 0;
        std::vector<Owner> owners;
    };
    std::map<ProcessKey, Held> held_;
    // The owners of a reaper's gain: those held with it (`held`), and the ended processes it reaped.
    std::vector<Owner> ownersOf(std::int32_t reaper, std::vector<Owner> held) const;
    // Where the last call places what it holds: the reaper's interval (s) and when it was read.
    std::map<ProcessKey, std::pair<double, std::uint64_t>> heldAt_;
    std::function<std::optional<double>(const ProcessKey&)> lastCall_;
    void releaseHeld(const ProcessWalk& walk, std::vector<EndedTime>& ended);
    std::vector<std::int32_t> earlierChildren_;  // sorted parents' pids (noteEarlierChildren)
    double processors_ = 1;
    // Exit records whose process this call still found (a zombie, or read just before it ended).
    std::vector<platform::ExitRecord> pendingExits_;
    // Processes no reading met that began before the first walk and ended in it, with the share of their
    // lives after it began: only that is the first interval's.
    std::vector<std::pair<ProcessKey, double>> partlyBefore_;
    bool listenedLastTake_ = false;  // the last take could listen: this call's records cover the interval
    // Processes found gone with no record yet: each waits one take.
    std::vector<KeptProcess> awaited_;
    // Processes estimated without their records, with the calls left to remember them.
    std::vector<std::pair<ProcessKey, int>> givenUp_;
    std::map<ProcessKey, Carried> carried_;  // by reaper
};

}  // namespace korvista
