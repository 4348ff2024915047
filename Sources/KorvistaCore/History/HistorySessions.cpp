// Recorded sessions: one row per sample while a session runs, per-app sums kept in memory until it stops.

#include <algorithm>
#include <cmath>
#include <map>

#include "KorvistaCore/History/HistoryStoreState.hpp"
#include "KorvistaCore/History/Sqlite.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"

namespace korvista {

namespace {
// An app counts in a session sample above any one of these.
constexpr double kSessionCPUPercent = 0.1;
constexpr std::uint64_t kSessionMemory = 20'000'000;
constexpr double kSessionPowerWatts = 0.01;
// A process becomes a candidate for an app's top process above this.
constexpr double kTopProcessCPUPercent = 0.5;
constexpr std::size_t kStoredAppsPerSession = 25;
}  // namespace

std::int64_t HistoryStore::startSession(const std::string& name, double at) {
    return sync([&]() -> std::int64_t {
        if (!writable()) return -1;
        sqlite::Statement insert(state_->db, "INSERT INTO sessions (name, started) VALUES (?, ?)");
        if (!insert) return -1;
        insert.bindText(1, name).bindDouble(2, at);
        if (!insert.run()) return -1;
        const std::int64_t id = sqlite3_last_insert_rowid(state_->db);
        state_->sessionAppTotals[id] = {};
        return id;
    });
}

void HistoryWriter::recordSession(std::int64_t session, const SystemSnapshot& snapshot) {
    if (!(snapshot.interval > 0 && snapshot.interval <= 120)) return;
    recordSession(session, std::make_shared<const SystemSnapshot>(snapshot));
}

void HistoryWriter::recordSession(std::int64_t session, SharedSnapshot snapshot) {
    if (!snapshot || !(snapshot->interval > 0 && snapshot->interval <= 120)) return;
    store_.async([this, session, shared = std::move(snapshot)] {
        const SystemSnapshot& s = *shared;
        if (!store_.writable()) return;  // the sample is dropped whole, sums included
        std::optional<sqlite::QuietFailures> quiet;
        if (store_.state_->failure) quiet.emplace();
        history::WriteOutcome outcome;
        sqlite::Statement insert(
            store_.state_->db,
            "INSERT INTO session_samples (session_id, ts, secs, cpu, mem, gpu, disk_r, disk_w, "
            "net_in, net_out, power, cpu_temp, pressure) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)");
        outcome.check(static_cast<bool>(insert), store_.state_->db);
        if (!insert) {
            store_.wrote(outcome);
            return;
        }
        insert.bindInt64(1, session)
            .bindDouble(2, s.date)
            .bindDouble(3, s.interval)
            .bindDouble(4, s.cpu.user + s.cpu.system)
            .bindDouble(5, static_cast<double>(s.memory.app + s.memory.wired + s.memory.compressed))
            .bindOptionalDouble(6, s.gpu ? std::optional(s.gpu->utilization) : std::nullopt)
            .bindDouble(7, s.disk.readRate)
            .bindDouble(8, s.disk.writeRate)
            .bindDouble(9, s.network.inRate)
            .bindDouble(10, s.network.outRate)
            .bindOptionalDouble(11, s.battery ? s.battery->systemPower : std::nullopt)
            .bindOptionalDouble(12, s.sensors.cpuTemperature);
        if (s.memory.pressure) insert.bindInt64(13, rawValue(*s.memory.pressure));
        outcome.check(insert.run(), store_.state_->db);
        store_.wrote(outcome);

        auto& apps = store_.state_->sessionAppTotals[session];
        const double i = s.interval;
        for (const auto& group : s.apps) {
            if (!(group.cpuPercent > kSessionCPUPercent || group.memory > kSessionMemory ||
                  group.powerWatts.value_or(0) > kSessionPowerWatts))
                continue;
            auto found = apps.find(group.id);
            if (found == apps.end()) {
                SessionAppAccumulator fresh;
                fresh.name = group.name;
                found = apps.emplace(group.id, std::move(fresh)).first;
            }
            auto& acc = found->second;
            acc.cpuSeconds += i * group.cpuPercent;
            acc.seconds += i;
            acc.peakCPU = std::max(acc.peakCPU, group.cpuPercent);
            // An app seen only through processes that ended (their exit records) has no memory reading.
            if (!group.processes.empty() || group.memory > 0)
                acc.peakMemory = std::max(acc.peakMemory.value_or(0), static_cast<double>(group.memory));
            if (group.powerWatts) acc.energyJoules = acc.energyJoules.value_or(0) + i * *group.powerWatts;
            if (const auto rate = group.diskRate())
                acc.diskBytes += i * *rate;
            else
                acc.diskUnmeasured = true;
            if (const auto rate = group.networkRate())
                acc.netBytes += i * *rate;
            else
                acc.netUnmeasured = true;
            if (group.processes.size() >= 2)
                for (const auto& p : group.processes)
                    if (p.cpuPercent > kTopProcessCPUPercent) acc.processCPU[p.name] += i * p.cpuPercent;
        }
    });
}

void HistoryWriter::stopSession(std::int64_t session, double at) {
    store_.async([this, session, at] {
        std::vector<std::pair<std::string, SessionAppAccumulator>> apps;
        if (auto found = store_.state_->sessionAppTotals.find(session);
            found != store_.state_->sessionAppTotals.end()) {
            apps.assign(found->second.begin(), found->second.end());
            store_.state_->sessionAppTotals.erase(found);
        }
        if (!store_.writable()) return;
        sqlite3* db = store_.state_->db;
        std::stable_sort(apps.begin(), apps.end(), [](const auto& a, const auto& b) {
            return a.second.cpuSeconds > b.second.cpuSeconds;
        });
        if (apps.size() > kStoredAppsPerSession) apps.resize(kStoredAppsPerSession);

        // The end and the apps are written together: a session ended without its apps would look like one
        // in which no app counted, and nothing at the next start could tell them apart.
        sqlite::Transaction transaction(db);
        history::WriteOutcome outcome;
        outcome.began(transaction);
        if (outcome.ok) {
            sqlite::Statement update(db, "UPDATE sessions SET ended = ? WHERE id = ?");
            if (update) update.bindDouble(1, at).bindInt64(2, session);
            outcome.check(static_cast<bool>(update) && update.run(), db);
        }
        double recorded = 0;
        if (outcome.ok) {
            sqlite::Statement sum(db, "SELECT SUM(secs) FROM session_samples WHERE session_id = ?");
            if (sum) {
                sum.bindInt64(1, session);
                if (sum.next()) recorded = sum.real(0);
            }
            outcome.check(static_cast<bool>(sum) && !sum.failed(), db);
        }
        for (const auto& [appID, acc] : apps) {
            if (!outcome.ok) break;
            sqlite::Statement insert(
                db,
                "INSERT INTO session_apps (session_id, app_id, name, cpu_avg, cpu_peak, mem_peak, "
                "energy_wh, disk, net, top_process) VALUES (?,?,?,?,?,?,?,?,?,?)");
            if (!insert) {
                outcome.check(false, db);
                break;
            }
            std::optional<std::string> top;
            double most = 0;
            for (const auto& [name, cpuSeconds] : acc.processCPU) {
                if (!top || cpuSeconds > most) {
                    top = name;
                    most = cpuSeconds;
                }
            }
            // The divisor is the session's recorded time, so time in which the app did not count is 0.
            insert.bindInt64(1, session)
                .bindText(2, appID)
                .bindText(3, acc.name)
                .bindDouble(4, recorded > 0 ? acc.cpuSeconds / recorded : 0)
                .bindDouble(5, acc.peakCPU)
                .bindOptionalDouble(6, acc.peakMemory)
                .bindOptionalDouble(7,
                                    acc.energyJoules ? std::optional(*acc.energyJoules / 3600) : std::nullopt)
                .bindOptionalDouble(8, acc.diskUnmeasured ? std::nullopt : std::optional(acc.diskBytes))
                .bindOptionalDouble(9, acc.netUnmeasured ? std::nullopt : std::optional(acc.netBytes))
                .bindOptionalText(10, top);
            outcome.check(insert.run(), db);
        }
        outcome.commit(transaction);
    });
}

void HistoryWriter::closeDanglingSessions() {
    store_.async([this] {
        if (!store_.writable()) return;
        sqlite::exec(
            store_.state_->db,
            "UPDATE sessions SET ended = COALESCE((SELECT MAX(ts) FROM session_samples WHERE session_id = "
            "sessions.id), started) WHERE ended IS NULL");
    });
}

namespace {

// The physical ranges of a session sample's figures, as the minutes' (a sample covers one snapshot's
// interval, which the recorder keeps within (0, kMaximumInterval]).
const std::vector<history::FigureRange>& sampleFigures() {
    using namespace history;
    static const std::vector<FigureRange> figures{
        {"ts", static_cast<double>(kEarliestStamp), 9.2233720368547758e18},
        {"cpu", 0, kMostShare},
        {"mem", 0, kMostMemoryBytes},
        {"gpu", 0, kMostShare},
        {"disk_r", 0, kMostBytesPerSecond},
        {"disk_w", 0, kMostBytesPerSecond},
        {"net_in", 0, kMostBytesPerSecond},
        {"net_out", 0, kMostBytesPerSecond},
        {"power", 0, kMostWatts},
        {"cpu_temp", -273.15, 1000},
        {"pressure", 0, 63,
         (std::uint64_t{1} << rawValue(MemoryPressure::normal)) |
             (std::uint64_t{1} << rawValue(MemoryPressure::warning)) |
             (std::uint64_t{1} << rawValue(MemoryPressure::critical))},
    };
    return figures;
}

// The columns read of a sample, in the order of sampleFigures() after `secs` and `session_id`.
constexpr int kSampleSession = 0, kSampleSecs = 1, kSampleFirstFigure = 2;
enum SampleFigure { ts, cpu, mem, gpu, diskRead, diskWrite, netIn, netOut, power, cpuTemp, pressure };

std::string sampleColumns() {
    std::string columns = "session_id, secs";
    for (const auto& f : sampleFigures()) columns += std::string(", ") + f.column;
    return columns;
}

// Whether a sample's row can be true: a length a snapshot's interval has (a NULL or text one is none) and
// every figure within its range.
bool soundSample(const sqlite::Statement& row) {
    if (const auto [type, secs] = row.typedReal(kSampleSecs);
        !((type == SQLITE_INTEGER || type == SQLITE_FLOAT) && secs > 0 && secs <= history::kMaximumInterval))
        return false;
    const auto& figures = sampleFigures();
    for (std::size_t i = 0; i < figures.size(); ++i) {
        const int column = kSampleFirstFigure + static_cast<int>(i);
        if (const auto [type, value] = row.typedReal(column); !figures[i].holds(type, value)) return false;
    }
    // The stamp is NOT NULL: a NULL one is no time.
    return !row.isNull(kSampleFirstFigure + ts);
}

// A session's figures summed over its samples that can be true; those that cannot are counted.
struct SampleSums {
    std::int64_t samples = 0, leftOut = 0;
    double cpuSeconds = 0, seconds = 0, peakCPU = 0, peakMemory = 0, disk = 0, network = 0;
    std::optional<double> energyJoules;

    void add(const sqlite::Statement& row) {
        if (!soundSample(row)) {
            ++leftOut;
            return;
        }
        const auto figure = [&row](SampleFigure f) { return row.real(kSampleFirstFigure + f); };
        const double secs = row.real(kSampleSecs);
        ++samples;
        seconds += secs;
        cpuSeconds += figure(cpu) * secs;
        peakCPU = std::max(peakCPU, figure(cpu));
        peakMemory = std::max(peakMemory, figure(mem));
        disk += (figure(diskRead) + figure(diskWrite)) * secs;
        network += (figure(netIn) + figure(netOut)) * secs;
        if (!row.isNull(kSampleFirstFigure + power))
            energyJoules = energyJoules.value_or(0) + figure(power) * secs;
    }
    void into(RecordingSession& s) const {
        s.samples = samples;
        s.leftOutSamples = leftOut;
        s.averageCPU = cpuSeconds / std::max(seconds, 0.001);
        s.peakCPU = peakCPU;
        s.peakMemory = peakMemory;
        if (energyJoules) s.energyWh = *energyJoules / 3600;
        s.diskBytes = disk;
        s.networkBytes = network;
    }
};

// Whether a session's dates can be true: numbers from 1970 on (text or NULL is no date), a start after 1970's
// first second (a zero is a field never set, not a recording) and not ahead of now (by more than the seconds
// a clock's synchronisation steps it back), and no longer apart than the time since 1970. An end before the
// start is a clock set back while it recorded, which can be.
bool soundDates(const sqlite::Statement& row, double now) {
    constexpr double kClockStep = 120;
    const auto date = [&row, now](int column, bool optional) -> std::optional<double> {
        const auto [type, value] = row.typedReal(column);
        if (type == SQLITE_NULL && optional) return now;
        if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return std::nullopt;
        if (!(value >= static_cast<double>(history::kEarliestStamp))) return std::nullopt;
        return value;
    };
    const auto started = date(2, false), ended = date(3, true);
    return started && *started > static_cast<double>(history::kEarliestStamp) &&
           *started <= now + kClockStep && ended &&
           std::fabs(*ended - *started) <= std::max(now - static_cast<double>(history::kEarliestStamp), 0.0);
}

// The sessions (all, or the one with id ?1) with their figures, latest start first; those whose dates cannot
// be true are left out and counted in `leftOut`.
std::vector<RecordingSession> readSessions(sqlite3* db, std::optional<std::int64_t> id, double now,
                                           std::int64_t* leftOut) {
    std::vector<RecordingSession> result;
    std::int64_t damaged = 0;
    // The samples in one pass in the order of their index, summed per session.
    std::map<std::int64_t, SampleSums> sums;
    {
        sqlite::Statement select(db, "SELECT " + sampleColumns() + " FROM session_samples" +
                                         (id ? " WHERE session_id = ?1" : "") + " ORDER BY session_id");
        if (!select) return result;
        if (id) select.bindInt64(1, *id);
        auto current = sums.end();
        while (select.next()) {
            const std::int64_t session = select.int64(kSampleSession);
            if (current == sums.end() || current->first != session) current = sums.try_emplace(session).first;
            current->second.add(select);
        }
    }
    sqlite::Statement select(db, std::string("SELECT id, name, started, ended FROM sessions") +
                                     (id ? " WHERE id = ?1" : "") + " ORDER BY started DESC");
    if (!select) return result;
    if (id) select.bindInt64(1, *id);
    while (select.next()) {
        if (!soundDates(select, now)) {
            ++damaged;
            continue;
        }
        RecordingSession s(select.int64(0), select.text(1), select.real(2), select.optionalReal(3));
        if (const auto found = sums.find(s.id); found != sums.end()) found->second.into(s);
        result.push_back(std::move(s));
    }
    if (leftOut != nullptr) *leftOut = damaged;
    return result;
}

}  // namespace

std::vector<RecordingSession> HistoryReader::sessions(std::int64_t* leftOut) {
    checkThread("sessions");
    return store_.sync(
        [&] { return readSessions(store_.state_->db, std::nullopt, store_.clock_.now(), leftOut); });
}

std::optional<RecordingSession> HistoryReader::session(std::int64_t id) {
    checkThread("session");
    return store_.sync([&]() -> std::optional<RecordingSession> {
        auto found = readSessions(store_.state_->db, id, store_.clock_.now(), nullptr);
        if (found.empty()) return std::nullopt;
        return std::move(found.front());
    });
}

std::vector<SessionSample> HistoryReader::sessionSamples(std::int64_t session) {
    checkThread("sessionSamples");
    return store_.sync([&] {
        std::vector<SessionSample> result;
        sqlite::Statement select(
            store_.state_->db,
            "SELECT " + sampleColumns() + " FROM session_samples WHERE session_id = ? ORDER BY ts");
        if (!select) return result;
        select.bindInt64(1, session);
        while (select.next()) {
            if (!soundSample(select)) continue;
            const auto figure = [](SampleFigure f) { return kSampleFirstFigure + f; };
            result.push_back({select.real(figure(ts)), select.real(kSampleSecs), select.real(figure(cpu)),
                              select.real(figure(mem)), select.optionalReal(figure(gpu)),
                              select.real(figure(diskRead)), select.real(figure(diskWrite)),
                              select.real(figure(netIn)), select.real(figure(netOut)),
                              select.optionalReal(figure(power)), select.optionalReal(figure(cpuTemp)),
                              select.optionalInt64(figure(pressure))});
        }
        return result;
    });
}

std::vector<SessionApp> HistoryReader::sessionApps(std::int64_t session) {
    checkThread("sessionApps");
    return store_.sync([&] {
        std::vector<SessionApp> result;
        sqlite::Statement select(
            store_.state_->db,
            "SELECT app_id, name, cpu_avg, cpu_peak, mem_peak, energy_wh, disk, net, top_process "
            "FROM session_apps WHERE session_id = ? ORDER BY cpu_avg DESC");
        if (!select) return result;
        select.bindInt64(1, session);
        while (select.next()) {
            result.push_back({select.text(0), select.text(1), select.real(2), select.real(3),
                              select.optionalReal(4), select.optionalReal(5), select.optionalReal(6),
                              select.optionalReal(7), select.optionalText(8)});
        }
        return result;
    });
}

void HistoryWriter::renameSession(std::int64_t session, const std::string& name) {
    store_.async([this, session, name] {
        if (!store_.writable()) return;
        sqlite::Statement update(store_.state_->db, "UPDATE sessions SET name = ? WHERE id = ?");
        if (!update) return;
        update.bindText(1, name).bindInt64(2, session);
        update.run();
    });
}

void HistoryWriter::deleteSession(std::int64_t session) {
    store_.async([this, session] {
        if (!store_.writable()) return;
        // A session never loses its samples or apps while it is still listed.
        history::runAsOne(
            store_.state_->db,
            {"DELETE FROM session_samples WHERE session_id = ?",
             "DELETE FROM session_apps WHERE session_id = ?", "DELETE FROM sessions WHERE id = ?"},
            session);
    });
}

}  // namespace korvista
