/*
 * Turns the per-poll answers into hangs. `poll` counts unresponsive answers per pid, opens a hang
 * on the second in a row, and passes the pid to `finish` once the app answers or drops out of the
 * poll. `finish` moves the hang from the open map to the front of the finished list, writes the
 * file and then calls the end callback. `encode` and `decode` are the two directions of that file,
 * which the constructor reads once; afterwards the list in memory is what gets written.
 */
#include "KorvistaCore/Diagnosis/HangDetector.hpp"

#include <nlohmann/json.hpp>
#include <set>

#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Json.hpp"
#include "KorvistaCore/Util/Paths.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Base/SecureRandom.hpp"

namespace korvista {

std::filesystem::path HangDetector::defaultPath() {
    return Paths::applicationSupport() / "hangs.json";
}

HangDetector::HangDetector(std::filesystem::path storeURL) : storeURL_(std::move(storeURL)) {
    // A file that cannot be read or is no list of hangs is kept aside, so the next finished hang does not
    // replace what it holds.
    recent_ = platform::loadStoredFile(storeURL_, fileLimit, decode).value_or(std::vector<Hang>{});
}

// Answers of true, none, true at 10, 15 and 20 open one hang that starts at 20: the start is the
// poll that confirmed it, not the first silent one.
void HangDetector::poll(const std::vector<Answer>& apps, double now) {
    std::set<std::int32_t> seen;
    for (const auto& app : apps) {
        if (app.pid < 1) continue;
        seen.insert(app.pid);
        if (!app.unresponsive) continue;  // not asked: the streak and any hang stay as they are
        if (*app.unresponsive) {
            const int streak = ++streaks_[app.pid];
            // The streak goes on growing past 2, so the lookup in `current_` is what prevents a
            // second hang for the same pid.
            if (streak < 2 || current_.contains(app.pid)) continue;
            Hang hang;
            hang.id = platform::makeUUIDString();
            hang.pid = app.pid;
            hang.bundleID = app.bundleID;
            hang.name = app.name.empty() ? "App" : app.name;
            hang.started = now;
            current_[app.pid] = hang;
            if (onHangStarted) onHangStarted(hang);
        } else if (streaks_.erase(app.pid) > 0 || current_.contains(app.pid)) {
            // An app that missed a single poll also gets here; with no open hang `finish` returns
            // at once and nothing is stored.
            finish(app.pid, now);
        }
    }
    // The pids are copied first because `finish` erases from `current_`, which would invalidate
    // the iterator of a loop over the map.
    std::vector<std::int32_t> open;
    for (const auto& [pid, hang] : current_) open.push_back(pid);
    for (const auto pid : open)
        if (!seen.contains(pid)) {
            streaks_.erase(pid);
            finish(pid, now);
        }
    // Also forgets a pid that vanished after one silent poll, so a later app with the same pid
    // starts counting from zero.
    std::erase_if(streaks_, [&](const auto& entry) { return !seen.contains(entry.first); });
}

void HangDetector::finish(std::int32_t pid, double now) {
    const auto it = current_.find(pid);
    if (it == current_.end()) return;
    Hang hang = it->second;
    current_.erase(it);
    hang.ended = now;
    // Both lists are updated before `onHangEnded` runs, so a callback that looks at them sees the
    // hang as finished.
    recent_.insert(recent_.begin(), hang);
    if (recent_.size() > keep) recent_.resize(keep);
    // A failed write leaves the list in memory; the next finished hang tries again.
    platform::saveFile(storeURL_, encode(recent_));
    if (onHangEnded) onHangEnded(hang);
}

std::string HangDetector::encode(const std::vector<Hang>& hangs) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& h : hangs) {
        nlohmann::ordered_json j;
        j["id"] = h.id;
        j["pid"] = h.pid;
        if (h.bundleID) j["bundleID"] = *h.bundleID;
        j["name"] = h.name;
        j["started"] = h.started - kReferenceDateOffset;
        if (h.ended) j["ended"] = *h.ended - kReferenceDateOffset;
        list.push_back(std::move(j));
    }
    return json::write(list, false, json::Text::repaired);
}

std::optional<std::vector<HangDetector::Hang>> HangDetector::decode(std::string_view bytes) {
    std::vector<Hang> out;
    // With exceptions turned off, malformed text gives a discarded value, which is no array and so
    // ends in none below.
    const auto list = nlohmann::json::parse(bytes, nullptr, false);
    if (!list.is_array()) return std::nullopt;
    for (const auto& j : list) {
        // Counts accepted hangs only, so dropped elements do not use up places.
        if (out.size() == keep) break;
        if (!j.is_object()) continue;
        const auto id = j.find("id"), pid = j.find("pid"), name = j.find("name"), started = j.find("started");
        if (id == j.end() || !id->is_string() || pid == j.end() || !pid->is_number_integer() ||
            name == j.end() || !name->is_string() || started == j.end() || !started->is_number())
            continue;
        // Read as 64 bits first: 3000000000 is then dropped instead of being narrowed to a
        // different pid.
        const auto pidValue = pid->get<std::int64_t>();
        if (pidValue < INT32_MIN || pidValue > INT32_MAX) continue;
        Hang h;
        h.id = id->get<std::string>();
        h.pid = static_cast<std::int32_t>(pidValue);
        h.name = name->get<std::string>();
        h.started = started->get<double>() + kReferenceDateOffset;
        if (const auto b = j.find("bundleID"); b != j.end()) {
            // An absent key is fine, but a mistyped one drops the whole hang: `continue` moves on
            // to the next element of the list.
            if (!b->is_string()) continue;
            h.bundleID = b->get<std::string>();
        }
        if (const auto e = j.find("ended"); e != j.end()) {
            if (!e->is_number()) continue;
            h.ended = e->get<double>() + kReferenceDateOffset;
        }
        out.push_back(std::move(h));
    }
    return out;
}

}  // namespace korvista
