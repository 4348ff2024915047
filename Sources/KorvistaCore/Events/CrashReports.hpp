#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KorvistaCore/Events/CrashReport.hpp"
#include "Platform/Journal/Journal.hpp"

namespace korvista {

namespace platform {
class AppEntries;
}  // namespace platform

// One app's crashes and hangs of the last 7 and 30 days.
struct CrashSummary {
    std::string appName;  // the app key shared by the app's reports
    std::optional<std::string> bundleID;
    std::int64_t crashes7 = 0;
    std::int64_t crashes30 = 0;
    std::int64_t hangs7 = 0;
    std::int64_t hangs30 = 0;
    std::int64_t resource30 = 0;
    double lastDate = 0;
    CrashReport::Kind lastKind = CrashReport::Kind::crash;  // crash or hang, never resource
    std::string lastReason;
    std::string latestReportPath;

    const std::string& id() const { return appName; }
    friend bool operator==(const CrashSummary&, const CrashSummary&) = default;
};

// Which apps crashed or froze lately, how often and why. Linux writes no hang or resource reports; its
// crashes are the core dumps that systemd-coredump records in the journal.
namespace CrashReports {

// The report folders of the other platform's layout, in the user's home and the system's; absent here
// unless something writes them.
std::vector<std::string> defaultDirectories();

// What a scan found: the reports, and how the journal's core dumps were read. When they could not be, the
// crashes recorded there are unknown, which is not "no crashes".
struct Scan {
    std::vector<CrashReport> reports;
    platform::JournalReadStatus coreDumps = platform::JournalReadStatus::ok;
    friend bool operator==(const Scan&, const Scan&) = default;
};

// The reports of the last `days` days: the report files at the top of each folder (regular files only; one
// of 16,000,000 bytes or more is skipped), then the user's core dumps in the journal (which systemd-coredump
// writes to the system journal, so they are unknown when its files exist but none may be read).
Scan scan(const std::vector<std::string>& directories, double now, int days);
// As above with the journal and the desktop entries given; a null journal reads no core dumps.
Scan scan(const std::vector<std::string>& directories, double now, int days, platform::JournalSource* journal,
          platform::AppEntries* entries);

// The user's core dumps from `cutoff` on. `uid` is whose processes count.
platform::JournalRead<std::vector<CrashReport>> coreDumps(platform::JournalSource& journal,
                                                          platform::AppEntries* entries, double cutoff,
                                                          std::uint32_t uid);
// One core dump entry as a crash report; none for another user's or a malformed entry.
std::optional<CrashReport> coreDump(const platform::JournalRecord& record, platform::AppEntries* entries,
                                    std::uint32_t uid);
// The exception type the other platform gives a signal ("SIGSEGV" → "EXC_BAD_ACCESS"); none for others.
std::optional<std::string> exceptionType(std::string_view signalName);
// The text of a report: the file, or for a core dump the journal entry's message (its stack trace).
std::optional<std::string> reportText(const std::string& path);
std::optional<std::string> reportText(const std::string& path, platform::JournalSource& journal);

// One report per incident: reports of one app key and kind at most `window` s after the previous one fold
// into the later one. Newest first.
std::vector<CrashReport> incidents(const std::vector<CrashReport>& reports, double window);
// One summary per app with a crash or hang in the last 30 days, most troubled first.
std::vector<CrashSummary> summarize(const std::vector<CrashReport>& reports, double now);

}  // namespace CrashReports

}  // namespace korvista
