#pragma once

// A deterministic history for page snapshots and view tests: the last 21 days written through
// HistoryStore's own recording, beside an alert log with a hang (and its sample) and stored automation rules.
//
// From a test: writeHistoryFixture(HistoryFixture{folder}, now, settings) with any Defaults for the settings.
// From a shell, to render the pages on it (the program prints the environment to use):
//   build/Tests/korvista-history-fixture /tmp/fixture [--now <seconds since 1970>]
//   env $(build/Tests/korvista-history-fixture /tmp/fixture) QT_QPA_PLATFORM=offscreen
//       KORVISTA_SNAPSHOTS=/tmp/shots KORVISTA_PAGES=history build/Sources/Korvista
// The same `now` (rounded down to the minute) always writes the same rows.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace korvista {
class Defaults;
}

namespace korvista::test {

// Where the fixture's files go below one folder, in the XDG layout the program reads.
struct HistoryFixture {
    std::filesystem::path root;

    std::filesystem::path dataHome() const { return root / "data"; }
    std::filesystem::path stateHome() const { return root / "state"; }
    std::filesystem::path configHome() const { return root / "config"; }
    std::filesystem::path database() const { return dataHome() / "Korvista" / "history.sqlite"; }
    std::filesystem::path alertLog() const { return dataHome() / "Korvista" / "alerts.json"; }
    std::filesystem::path freezes() const { return stateHome() / "Korvista" / "Logs" / "Freezes"; }
    std::filesystem::path settingsFile() const { return configHome() / "Korvista" / "Korvista.conf"; }

    // The variables that point the program at these files.
    std::vector<std::pair<std::string, std::string>> environment() const;
};

// What was written, for tests that look for it.
struct HistoryFixtureFacts {
    double now = 0;    // the end of the history, a whole minute
    double start = 0;  // 21 days before
    // Apps that are busy throughout, by app id.
    std::string browserID, editorID, terminalID;
    // A slow moment (processor and memory) from 100 to 80 minutes before `now`.
    double slowMomentStart = 0, slowMomentEnd = 0;
    std::vector<double> slowMoments;  // the start of every slow moment, latest first
    std::vector<double> appStops;     // the date of every app stop, latest first
    std::vector<std::int64_t> sessions;
    std::string hangAlertID;
    std::filesystem::path hangSample;
};

// Writes the history into where.database(), the alert log into where.alertLog(), the hang's sample into
// where.freezes() and the alert settings and automation rules into `settings`. Minute rows run every 60 s
// from now − 21 days to `now` (rounded down to the minute): processor, memory, graphics, disk, network,
// thermal state, memory pressure, Wi-Fi signal and noise, fan speed; busy apps with their processes fill
// the five-minute windows. The data folder's history file is replaced.
HistoryFixtureFacts writeHistoryFixture(const HistoryFixture& where, double now, Defaults& settings);

}  // namespace korvista::test
