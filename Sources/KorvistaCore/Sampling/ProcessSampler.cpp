#include "KorvistaCore/Sampling/ProcessSampler.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <tuple>
#include <utility>

#include "KorvistaCore/Model/Sys.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/NumberText.hpp"
#include "KorvistaCore/Util/Utf8.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Base/Host.hpp"
#include "Platform/Base/ProcText.hpp"
#include "Platform/Base/Spawn.hpp"
#include "Platform/Processes/Processes.hpp"

namespace korvista {

namespace {

// The listing runs on the sampler's queue; a tool that hangs must not hold it for good.
constexpr double kListTimeLimit = 60;
// The last "/"-separated component that is not empty; absent when there is none.
// A path's file name; absent for a path of nothing but slashes.
std::optional<std::string> lastComponent(std::string_view path) {
    auto name = platform::baseName(path);
    if (name.empty() || name == "/") return std::nullopt;
    return name;
}

double decimalOrZero(std::string_view text) {
    return parseDouble(text).value_or(0);
}

// A start time for a process known only from the listing: stable while its command stays the same.
double syntheticStart(const std::string& command) {
    const auto h = static_cast<std::int64_t>(std::hash<std::string>{}(command));
    const std::int64_t r = h % 1'000'000'000;
    return static_cast<double>(r < 0 ? -r : r);
}

}  // namespace

ProcessSampler::ProcessSampler()
    : ProcessSampler(platform::ProcessSource::system(), Clock::system(), {}, platform::ownUserId()) {}

ProcessSampler::ProcessSampler(platform::ProcessSource& processes, const Clock& clock, ListFn list,
                               uid_t ownUid)
    : processes_(processes),
      clock_(clock),
      list_(std::move(list)),
      ownUid_(ownUid),
      clockTicks_(std::max<std::uint64_t>(platform::clockTicksPerSecond(), 1)),
      executableIds_([](std::int32_t pid) { return platform::processExecutableId(pid); }) {
    setProcessors(static_cast<double>(std::max(::sysconf(_SC_NPROCESSORS_ONLN), 1L)));
}

ProcessSampler::~ProcessSampler() = default;

void ProcessSampler::setExitRecords(ExitRecordsFn fn) {
    exitRecords_ = std::move(fn);
    // Asked now, so that it listens (or has the helper listen) before the first reading: what ends after
    // that reading is then all in the next take.
    placement_.restart(exitRecords_ && exitRecords_().listening);
}

std::string ProcessSampler::name(const platform::ProcessInfo* bsd, const std::optional<std::string>& path,
                                 std::string_view command) {
    // Names are the process's own choice: what is shown is kept on one line and in UTF-8.
    if (path) {
        if (auto last = lastComponent(*path)) return utf8::printable(*last);
    }
    if (!command.empty()) {
        // The listing shows the kernel's short name here, which may itself hold a "/" ("kworker/0:1"); only
        // a full path is cut to its file name.
        if (command.front() != '/') return utf8::printable(command);
        if (auto last = lastComponent(command)) return utf8::printable(*last);
    }
    if (bsd && !bsd->name.empty()) return utf8::printable(bsd->name);
    return "?";
}

std::optional<std::string> ProcessSampler::nameFromArguments(std::string_view shortName,
                                                             const std::vector<std::string>& arguments) {
    if (shortName.size() != kCommLength || arguments.empty()) return std::nullopt;
    // A program that rewrote its title may have put spaces and options in its first argument.
    const std::string_view first = std::string_view(arguments.front()).substr(0, arguments.front().find(' '));
    auto full = lastComponent(first);
    if (!full || full->size() <= shortName.size() || !full->starts_with(shortName)) return std::nullopt;
    return full;
}

void ProcessSampler::refreshListed(std::uint64_t now) {
    const auto rows = list_ ? list_() : listProcesses();
    const double gap = listedAt_ != 0 && now > listedAt_ ? static_cast<double>(now - listedAt_) / 1e9 : 0;
    std::map<std::int32_t, Listed> next;
    std::map<std::int32_t, double> cpu;
    for (const auto& row : rows) {
        next[row.pid] = row;
        if (gap <= 0) continue;
        const auto old = listed_.find(row.pid);
        if (old != listed_.end() && old->second.command == row.command &&
            old->second.cpuSeconds <= row.cpuSeconds)
            cpu[row.pid] = (row.cpuSeconds - old->second.cpuSeconds) / gap * 100;
        else
            cpu.erase(row.pid);
    }
    listed_ = std::move(next);
    listedCPU_ = std::move(cpu);
    listedAt_ = now;
}

ProcessSampler::Result ProcessSampler::sample(bool countersOnly) {
    const std::uint64_t now = clock_.monotonicNanos();

    Result result;
    const auto pids = processes_.allPids();
    // A failed pid list is skipped: the last counters stay the reference, so the next good reading
    // measures across the gap instead of giving every process a first reading again.
    if (pids.empty()) return result;

    const bool denied = readProcesses(pids);
    // Any process's start on both clocks gives the boot's on the wall clock, as the process files count it
    // (found once: it stays).
    for (std::size_t i = 0; bootWall_ == 0 && i < infos_.size(); ++i)
        if (infos_[i] && infos_[i]->startTicks != 0)
            bootWall_ = infos_[i]->startTime() -
                        static_cast<double>(infos_[i]->startTicks) / static_cast<double>(clockTicks_);
    // After the walk: whatever it found gone ended before this, so its record is in the take (or an
    // earlier one).
    std::optional<platform::ExitBatch> exits;
    if (exitRecords_) exits = exitRecords_();
    updateListing(denied, now);
    const auto helper = helperUsage(pids);

    const double sampleDt =
        previousTime_ != 0 && now > previousTime_ ? static_cast<double>(now - previousTime_) / 1e9 : 0;
    lastCallTime_ = previousTime_;
    previousTime_ = now;

    placement_.begin(walk(pids), exits ? &*exits : nullptr, sampleDt, result.endedDisk);

    nextKept_.clear();
    nextKept_.reserve(pids.size());
    result.samples.reserve(pids.size());
    for (std::size_t i = 0; i < pids.size(); ++i) {
        if (auto s = sampleProcess(i, pids[i], helper, countersOnly, sampleDt, result))
            result.samples.push_back(std::move(*s));
    }
    // Without any count the helper reported none, and no process's power is known; with one, a process
    // without a figure used no energy between the readings.
    for (auto& s : result.samples)
        s.powerWatts = result.energyCounted ? std::optional(s.powerWatts.value_or(0)) : std::nullopt;
    placement_.finish(walk(pids), std::move(exits), sampleDt, result.ended, result.endedExact,
                      result.exitLoss);
    keepForNextCall();
    lastPids_ = pids;
    return result;
}

void ProcessSampler::lastSampleNext() {
    placement_.lastCall([this](const ProcessKey& key) -> std::optional<double> {
        const auto info = processes_.info(key.first);
        if (!info || std::abs(info->startTime() - key.second) >= 1e-6) return std::nullopt;
        return Sys::nanosPerTick() * static_cast<double>(info->childUserNanos + info->childSystemNanos);
    });
}

bool ProcessSampler::readProcesses(const std::vector<std::int32_t>& pids) {
    // Every process's own files first. Each reading keeps its own time: the walk itself takes a while,
    // longest on the first call (every folder opened, every status read), and a rate over the wrong interval
    // reads low.
    infos_.resize(pids.size());
    readAt_.resize(pids.size());
    bool denied = false;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        infos_[i] = processes_.info(pids[i]);
        readAt_[i] = clock_.monotonicNanos();
        if (!infos_[i] && processes_.infoDenied()) denied = true;
    }
    return denied;
}

void ProcessSampler::updateListing(bool denied, std::uint64_t now) {
    // The process listing covers only what the process's own files cannot tell: it runs when some process is
    // there but may not be read (/proc mounted with hidepid), at its interval.
    if (!denied) {
        listed_.clear();
        listedCPU_.clear();
        listedAt_ = 0;
    } else if (listedAt_ == 0 ||
               (now >= listedAt_ && static_cast<double>(now - listedAt_) / 1e9 >= listInterval_)) {
        refreshListed(now);
    }
}

std::map<std::int32_t, PrivilegedUsage> ProcessSampler::helperUsage(
    const std::vector<std::int32_t>& pids) const {
    if (!privilegedUsage_) return {};
    // Other users' processes whose storage counters (and path) the kernel keeps from this user, as the walk
    // or the listing knows them.
    std::vector<std::int32_t> others;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const auto& info = infos_[i];
        const auto row = listed_.find(pids[i]);
        const auto uid = info                   ? std::optional<std::uint32_t>(info->uid)
                         : row != listed_.end() ? std::optional<std::uint32_t>(row->second.uid)
                                                : std::nullopt;
        const bool readable = info && info->readBytes && info->writtenBytes;
        if (uid && *uid != ownUid_ && !readable) others.push_back(pids[i]);
    }
    return privilegedUsage_(others);
}

ProcessSampler::Kept* ProcessSampler::keptFrom(const Key& key) {
    return const_cast<Kept*>(std::as_const(*this).keptFrom(key));
}

const ProcessSampler::Kept* ProcessSampler::keptFrom(const Key& key) const {
    return EndedTimePlacement::keptFrom(kept_, key);
}

ProcessWalk ProcessSampler::walk(const std::vector<std::int32_t>& pids) const {
    return ProcessWalk{
        pids,  infos_,    readAt_,   [this](std::int32_t pid) { return listed_.contains(pid); },
        kept_, lastPids_, nextKept_, bootWall_};
}

void ProcessSampler::identify(Kept& kept, Kept* before, std::int32_t pid, const platform::ProcessInfo* bsd,
                              const PrivilegedUsage* usage, const Listed* row, bool countersOnly) {
    kept.shortName = bsd ? bsd->name : std::string();
    kept.zombie = bsd && bsd->status == platform::kProcessZombie;
    if (before && before->pathRead && before->shortName == kept.shortName) {
        kept.path = std::move(before->path);
        kept.fullName = std::move(before->fullName);
        kept.pathRead = true;
        kept.exeDevice = before->exeDevice;
        kept.exeInode = before->exeInode;
        return;
    }
    if (countersOnly) return;
    kept.pathRead = true;
    // A kernel thread runs no program (and its name follows its work, so this comes often).
    if (auto own = bsd && bsd->isKernelThread ? std::nullopt : processes_.path(pid)) {
        kept.path = std::move(own);
    } else if (usage && usage->path) {
        kept.path = usage->path;
    } else if (row && !row->command.empty() && row->command.front() == '/') {
        kept.path = row->command;
    }
    // What it runs, by device and inode: an ended process's record names its executable so, whatever it was
    // called.
    if (kept.path && executableIds_) {
        if (const auto id = executableIds_(pid)) std::tie(kept.exeDevice, kept.exeInode) = *id;
    }
    // Another user's program: its path is hidden, but its command line is readable by everyone.
    if (!kept.path && bsd && !bsd->isKernelThread && bsd->name.size() == kCommLength)
        kept.fullName = nameFromArguments(bsd->name, processes_.arguments(pid));
}

std::optional<ProcessSampler::Counters> ProcessSampler::countersOf(const platform::ProcessInfo* bsd,
                                                                   const PrivilegedUsage* usage, double start,
                                                                   std::uint64_t at, Result& result) {
    // The kernel's per-process files give processor time and memory for every process; storage counters
    // only for this user's own.
    const double nanosPerTick = Sys::nanosPerTick();
    Counters c;
    if (bsd) {
        c.cpuNanos = nanosPerTick * static_cast<double>(bsd->userNanos + bsd->systemNanos);
        c.childNanos = nanosPerTick * static_cast<double>(bsd->childUserNanos + bsd->childSystemNanos);
        c.diskRead = bsd->readBytes;
        c.diskWritten = bsd->writtenBytes;
        if ((!c.diskRead || !c.diskWritten) && usage) {
            c.diskRead = usage->diskRead;
            c.diskWritten = usage->diskWritten;
        }
        c.footprint = bsd->footprintBytes;
        c.at = at;
        c.ppid = bsd->ppid;
        return c;
    }
    if (usage && std::abs(start - usage->startTime) < 0.001) {
        c.cpuNanos = nanosPerTick * static_cast<double>(usage->cpuTicks);
        c.diskRead = usage->diskRead;
        c.diskWritten = usage->diskWritten;
        c.energyNJ = usage->energyNJ;
        if (c.energyNJ > 0) result.energyCounted = true;
        c.footprint = usage->footprint;
        c.at = at;
        return c;
    }
    return std::nullopt;
}

void ProcessSampler::measureRates(ProcessSample& s, const Counters& c, const Counters& prev, double sampleDt,
                                  Result& result) {
    // The interval between this process's own two readings.
    const double dt = c.at > prev.at ? static_cast<double>(c.at - prev.at) / 1e9 : sampleDt;
    const double d = c.cpuNanos - prev.cpuNanos;
    s.cpuPercent = std::max(d / (dt * 1e9) * 100, 0.0);
    // Storage bytes of its own: what reaped children brought into the counters is taken out.
    const auto delta = [](std::uint64_t now, std::uint64_t before) {
        return now > before ? now - before : 0;
    };
    if (c.diskRead && prev.diskRead)
        s.diskReadRate =
            static_cast<double>(placement_.ownRead(s.pid, delta(*c.diskRead, *prev.diskRead))) / dt;
    if (c.diskWritten && prev.diskWritten)
        s.diskWriteRate =
            static_cast<double>(placement_.ownWritten(s.pid, delta(*c.diskWritten, *prev.diskWritten))) / dt;
    const double fresh = c.childNanos && prev.childNanos && *c.childNanos > *prev.childNanos
                             ? *c.childNanos - *prev.childNanos
                             : 0;
    placement_.reaperGained(Key{s.pid, s.startTime}, fresh, dt, c.at, result.ended);
    if (c.energyNJ >= prev.energyNJ)
        s.powerWatts = static_cast<double>(c.energyNJ - prev.energyNJ) / 1e9 / dt;
    if (c.instructions != 0) {
        s.cpuNanosRate = std::max(d, 0.0) / dt;
        s.pCoreNanosRate = std::max(c.pCoreNanos - prev.pCoreNanos, 0.0) / dt;
        if (c.instructions >= prev.instructions && c.cycles >= prev.cycles) {
            s.instructionRate = static_cast<double>(c.instructions - prev.instructions) / dt;
            s.cycleRate = static_cast<double>(c.cycles - prev.cycles) / dt;
        }
    }
}

std::optional<ProcessSample> ProcessSampler::sampleProcess(
    std::size_t i, std::int32_t pid, const std::map<std::int32_t, PrivilegedUsage>& helper, bool countersOnly,
    double sampleDt, Result& result) {
    const auto& info = infos_[i];
    const platform::ProcessInfo* bsd = info ? &*info : nullptr;
    const auto rowIt = listed_.find(pid);
    const Listed* row = rowIt == listed_.end() ? nullptr : &rowIt->second;
    if (!bsd && !row) return std::nullopt;
    const auto usageIt = helper.find(pid);
    const PrivilegedUsage* usage = usageIt == helper.end() ? nullptr : &usageIt->second;

    const double start = bsd ? bsd->startTime() : usage ? usage->startTime : syntheticStart(row->command);
    const Key key{pid, start};
    // The helper's figures count only for the process this sample describes: the pid may have been reused
    // between the two readings.
    if (usage && bsd && std::abs(start - usage->startTime) >= 0.001) usage = nullptr;

    // What this call meets is carried into the next list; what it does not meet is dropped with the last.
    Kept* const before = keptFrom(key);
    auto& kept = nextKept_.emplace_back();
    kept.key = key;
    identify(kept, before, pid, bsd, usage, row, countersOnly);

    ProcessSample s(pid, bsd ? bsd->ppid : row->ppid, bsd ? bsd->uid : row->uid,
                    kept.fullName ? utf8::printable(*kept.fullName)
                                  : name(bsd, kept.path, row ? std::string_view(row->command) : ""),
                    kept.path, start);
    s.hasDetails = true;
    s.isPaused = bsd && bsd->status == platform::kProcessStopped;

    const auto counters = countersOf(bsd, usage, start, readAt_[i], result);
    // Restricted: no storage counters from the kernel or the helper.
    if (!counters || !counters->diskRead || !counters->diskWritten) ++result.restricted;
    // The io file passes the same access check as the descriptors: its absence tells they are hidden.
    if (!bsd || !bsd->readBytes) result.unreadable.push_back(pid);
    if (!counters) {
        s.memory = row ? row->residentBytes : 0;
        const auto cpu = listedCPU_.find(pid);
        s.cpuPercent = cpu == listedCPU_.end() ? 0 : cpu->second;
        s.cpuTime = row ? row->cpuSeconds : 0;
        s.hasDetails = false;
        return s;
    }
    const auto& c = *counters;
    s.memory = c.footprint;
    s.cpuTime = c.cpuNanos / 1e9;
    // Storage is measured where its counters were read (from the kernel or the helper), at both ends of the
    // interval once there was an earlier reading; else it is unknown.
    const Counters* const earlier = before && before->counters ? &*before->counters : nullptr;
    if (c.diskRead && (!earlier || earlier->diskRead)) s.diskReadRate = 0;
    if (c.diskWritten && (!earlier || earlier->diskWritten)) s.diskWriteRate = 0;
    if (sampleDt > 0 && earlier) {
        measureRates(s, c, *earlier, sampleDt, result);
    } else if (sampleDt > 0 && !before && EndedTimePlacement::bornSinceLastCall(walk(lastPids_), pid)) {
        // Begun since the last call: all it did since its start falls within this interval, as its
        // counters began at zero.
        Counters start;
        start.at = lastCallTime_;
        const double tick = 1e9 / static_cast<double>(clockTicks_);
        const double born = bsd ? static_cast<double>(bsd->startTicks) * tick : 0;
        if (born > 0 && born + tick <= static_cast<double>(lastCallTime_) && c.at > lastCallTime_) {
            // Begun before the last call, which did not list it (a pid handed out below the listing's
            // range): only what its threads could run since that call falls within this interval; how much
            // of its storage and children's counts came since cannot be told, and they are left out.
            const double threads = bsd->threads > 0 ? bsd->threads : placement_.processors();
            start.cpuNanos = std::max(c.cpuNanos - threads * static_cast<double>(c.at - lastCallTime_), 0.0);
        } else {
            if (c.diskRead) start.diskRead = 0;
            if (c.diskWritten) start.diskWritten = 0;
            if (c.childNanos) start.childNanos = 0;
        }
        measureRates(s, c, start, sampleDt, result);
    }
    kept.counters = c;
    // Its pace: over the last interval, or over its life where this is its first reading (a compiler begun
    // just before it is at full speed, not at the share of the interval it lived).
    kept.pace = s.cpuPercent / 100;
    if (!earlier && bsd) {
        const double born = static_cast<double>(bsd->startTicks) * 1e9 / static_cast<double>(clockTicks_);
        const double life = static_cast<double>(c.at) - born;
        if (life > 0) kept.pace = c.cpuNanos / std::max(life, 1e9 / static_cast<double>(clockTicks_));
    }
    return s;
}

void ProcessSampler::keepForNextCall() {
    // The walk goes in pid order, so the list is ordered already unless a pid was reused within it.
    const auto byKey = [](const Kept& a, const Kept& b) { return a.key < b.key; };
    if (!std::is_sorted(nextKept_.begin(), nextKept_.end(), byKey))
        std::stable_sort(nextKept_.begin(), nextKept_.end(), byKey);
    std::swap(kept_, nextKept_);
    placement_.age(kept_);
}

std::vector<ProcessSampler::Listed> ProcessSampler::listProcesses() {
    const auto tool = platform::resolveTool("/bin/ps");
    if (!tool.empty()) {
        platform::SpawnOptions options;
        options.timeoutSeconds = kListTimeLimit;
        const auto run = platform::spawn({tool, "-axo", "pid=,ppid=,uid=,time=,rss=,comm="}, options);
        if (run.started) return parsePS(utf8::repair(run.output));
    }
    std::vector<Listed> rows;
    for (const auto pid : allPIDs()) {
        Listed row;
        row.pid = pid;
        rows.push_back(row);
    }
    return rows;
}

std::vector<ProcessSampler::Listed> ProcessSampler::parsePS(std::string_view text) {
    std::vector<Listed> rows;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.empty()) continue;

        std::string_view pieces[6];
        std::size_t count = 0;
        std::size_t i = 0;
        while (count < 5) {
            while (i < line.size() && line[i] == ' ') ++i;
            if (i >= line.size()) break;
            const auto end = line.find(' ', i);
            pieces[count++] =
                line.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
            if (end == std::string_view::npos) {
                i = line.size();
                break;
            }
            i = end + 1;
        }
        if (count == 5 && i < line.size()) pieces[count++] = line.substr(i);
        if (count != 6) continue;

        const auto pid = platform::text::integer<std::int32_t>(pieces[0]);
        const auto ppid = platform::text::integer<std::int32_t>(pieces[1]);
        const auto uid = platform::text::integer<std::uint32_t>(pieces[2]);
        const auto kib = platform::text::integer<std::uint64_t>(pieces[4]);
        if (!pid || !ppid || !uid || !kib) continue;
        Listed row;
        row.pid = *pid;
        row.ppid = *ppid;
        row.uid = *uid;
        row.cpuSeconds = parseCPUTime(pieces[3]);
        row.residentBytes = *kib * 1024;
        row.command = std::string(pieces[5]);
        rows.push_back(std::move(row));
    }
    return rows;
}

double ProcessSampler::parseCPUTime(std::string_view text) {
    double days = 0;
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        days = decimalOrZero(text.substr(0, dash)) * 86'400;
        text.remove_prefix(dash + 1);
    }
    std::vector<std::string_view> pieces;
    for (std::string_view rest = text; !rest.empty();) {
        const auto colon = rest.find(':');
        if (const auto piece = rest.substr(0, colon); !piece.empty()) pieces.push_back(piece);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    double seconds = 0, factor = 1;
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        seconds += decimalOrZero(*it) * factor;
        factor *= 60;
    }
    return days + seconds;
}

std::vector<std::int32_t> ProcessSampler::allPIDs() {
    return platform::ProcessSource::system().allPids();
}

std::optional<std::string> ProcessSampler::path(std::int32_t pid) {
    return platform::ProcessSource::system().path(pid);
}

}  // namespace korvista
