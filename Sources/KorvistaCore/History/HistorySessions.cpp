// Recorded sessions: one row per sample while a session runs, per-app sums kept in memory until it stops.

#include <algorithm>

#include "KorvistaCore/History/HistoryStoreState.hpp"
#include "KorvistaCore/History/Sqlite.hpp"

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
            acc.peakMemory = std::max(acc.peakMemory, static_cast<double>(group.memory));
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
                .bindDouble(6, acc.peakMemory)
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

// Each session with its figures over its samples; `where` narrows the sessions.
std::string sessionsQuery(std::string_view where) {
    return "SELECT s.id, s.name, s.started, s.ended, COUNT(x.ts), SUM(x.cpu * x.secs) / MAX(SUM(x.secs), "
           "0.001), MAX(x.cpu), MAX(x.mem),\n"
           "       SUM(x.power * x.secs) / 3600, SUM((x.disk_r + x.disk_w) * x.secs), "
           "SUM((x.net_in + x.net_out) * x.secs)\n"
           "FROM sessions s LEFT JOIN session_samples x ON x.session_id = s.id\n" +
           std::string(where) + " GROUP BY s.id ORDER BY s.started DESC";
}

RecordingSession readSession(sqlite::Statement& select) {
    RecordingSession s(select.int64(0), select.text(1), select.real(2), select.optionalReal(3));
    s.samples = select.int64(4);
    s.averageCPU = select.real(5);
    s.peakCPU = select.real(6);
    s.peakMemory = select.real(7);
    s.energyWh = select.optionalReal(8);  // SUM over no measured power is NULL
    s.diskBytes = select.real(9);
    s.networkBytes = select.real(10);
    return s;
}

}  // namespace

std::vector<RecordingSession> HistoryReader::sessions() {
    checkThread("sessions");
    return store_.sync([&] {
        std::vector<RecordingSession> result;
        sqlite::Statement select(store_.state_->db, sessionsQuery(""));
        if (!select) return result;
        while (select.next()) result.push_back(readSession(select));
        return result;
    });
}

std::optional<RecordingSession> HistoryReader::session(std::int64_t id) {
    checkThread("session");
    return store_.sync([&]() -> std::optional<RecordingSession> {
        sqlite::Statement select(store_.state_->db, sessionsQuery("WHERE s.id = ?"));
        if (!select) return std::nullopt;
        select.bindInt64(1, id);
        if (!select.next()) return std::nullopt;
        return readSession(select);
    });
}

std::vector<SessionSample> HistoryReader::sessionSamples(std::int64_t session) {
    checkThread("sessionSamples");
    return store_.sync([&] {
        std::vector<SessionSample> result;
        sqlite::Statement select(
            store_.state_->db,
            "SELECT ts, secs, cpu, mem, gpu, disk_r, disk_w, net_in, net_out, power, cpu_temp, "
            "pressure FROM session_samples WHERE session_id = ? ORDER BY ts");
        if (!select) return result;
        select.bindInt64(1, session);
        while (select.next()) {
            result.push_back({select.real(0), select.real(1), select.real(2), select.real(3),
                              select.optionalReal(4), select.real(5), select.real(6), select.real(7),
                              select.real(8), select.optionalReal(9), select.optionalReal(10),
                              select.optionalInt64(11)});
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
            result.push_back({select.text(0), select.text(1), select.real(2), select.real(3), select.real(4),
                              select.optionalReal(5), select.optionalReal(6), select.optionalReal(7),
                              select.optionalText(8)});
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
