/*
 * Collects the crash, hang and resource reports of a period and condenses them into one summary
 * per app. A scan reads report files from folders and, given a journal, adds the core dumps
 * recorded there, with one cutoff for both sources. Each report's path doubles as its address: a
 * file path or a prefixed journal cursor, which reportText uses later to fetch the full text. The
 * summary first merges quick repeats into incidents and then counts those, so a crash loop weighs
 * as one event.
 */
#include "KorvistaCore/Events/CrashReports.hpp"

#include <unistd.h>

#include <algorithm>
#include <map>

#include "KorvistaCore/Projects/CommandText.hpp"
#include "KorvistaCore/Util/NumberText.hpp"
#include "KorvistaCore/Util/Paths.hpp"
#include "KorvistaCore/Util/Utf8.hpp"
#include "Platform/Base/FileInfo.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Base/Host.hpp"
#include "Platform/Desktop/AppEntries.hpp"
#include "Platform/Journal/Journal.hpp"

namespace korvista::CrashReports {

namespace {

constexpr std::string_view kCoredumpId = "fc2e22bc6ee647b6b90729ab34a250b1";
// Written by coreDump and stripped by reportText; both must use the same prefix or a core dump's
// text can't be found again.
constexpr std::string_view kJournalPrefix = "journal:";

// Used both when scanning and when fetching a report's text, so the two work under the same size
// limit.
constexpr std::uint64_t kLargestReport = 15'999'999;

}  // namespace

std::vector<std::string> defaultDirectories() {
    return {Paths::home().string() + "/Library/Logs/DiagnosticReports", "/Library/Logs/DiagnosticReports"};
}

// Gives core dumps the exception types that plainReason has sentences for, so "SIGSEGV" reads like
// an "EXC_BAD_ACCESS" report. For other signals the type stays unset and the signal's name is
// shown instead.
std::optional<std::string> exceptionType(std::string_view signal) {
    if (signal == "SIGSEGV" || signal == "SIGBUS") return "EXC_BAD_ACCESS";
    if (signal == "SIGILL") return "EXC_BAD_INSTRUCTION";
    if (signal == "SIGTRAP") return "EXC_BREAKPOINT";
    if (signal == "SIGFPE") return "EXC_ARITHMETIC";
    if (signal == "SIGABRT" || signal == "SIGKILL" || signal == "SIGQUIT") return "EXC_CRASH";
    return std::nullopt;
}

// Turns one journal entry into a report, or none if it is not a core dump, belongs to another user
// or names no program.
std::optional<CrashReport> coreDump(const platform::JournalRecord& record, platform::AppEntries* entries,
                                    std::uint32_t uid) {
    if (record.field("MESSAGE_ID") != kCoredumpId) return std::nullopt;
    const auto owner = record.field("COREDUMP_UID");
    // An owner that is not a number parses to none, which is unequal to the user id and so is
    // rejected too.
    if (!owner || parseInteger<std::uint32_t>(*owner) != uid) return std::nullopt;

    CrashReport r;
    r.path = std::string(kJournalPrefix) + record.cursor();
    r.kind = CrashReport::Kind::crash;
    // The entry's own time is only the fallback. The dump's timestamp, also in microseconds,
    // replaces it when it can be read: 1700000000500000 becomes 1700000000.5 seconds.
    r.date = static_cast<double>(record.realtimeMicros()) / 1e6;
    if (const auto t = record.field("COREDUMP_TIMESTAMP"))
        if (const auto micros = parseInteger<std::uint64_t>(*t)) r.date = static_cast<double>(*micros) / 1e6;
    if (const auto cgroup = record.field("COREDUMP_CGROUP")) {
        // Takes the first id that has a desktop entry, and that entry's name. With no entries to
        // ask, the first id serves as name and bundle identifier alike.
        for (const auto& id : platform::scopeDesktopIds(*cgroup)) {
            const platform::DesktopEntry* entry = entries != nullptr ? entries->byId(id) : nullptr;
            if (entries != nullptr && entry == nullptr) continue;
            r.appName = entry != nullptr ? entry->name : id;
            r.bundleID = id;
            break;
        }
    }
    // Outside a known app the command name is used, then the file name of the executable.
    if (r.appName.empty()) {
        r.appName = record.field("COREDUMP_COMM").value_or("");
        if (r.appName.empty())
            if (const auto exe = record.field("COREDUMP_EXE")) r.appName = platform::baseName(*exe);
    }
    if (r.appName.empty()) return std::nullopt;
    if (const auto v = record.field("COREDUMP_PACKAGE_VERSION"); v && !v->empty()) r.appVersion = v;
    if (const auto s = record.field("COREDUMP_SIGNAL_NAME"); s && !s->empty()) {
        r.signal = s;
        r.exceptionType = exceptionType(*s);
    }
    return r;
}

platform::JournalRead<std::vector<CrashReport>> coreDumps(platform::JournalSource& journal,
                                                          platform::AppEntries* entries, double cutoff,
                                                          std::uint32_t uid) {
    std::vector<CrashReport> out;
    platform::JournalQuery query;
    query.since = cutoff;
    query.matches = {"MESSAGE_ID=" + std::string(kCoredumpId)};
    query.timeoutSeconds = 60;
    const auto status = journal.read(query, [&](const platform::JournalRecord& record) {
        // The date is checked again because it may come from the dump's timestamp, which can lie
        // before the time of the journal entry. Returning true lets the reading go on.
        if (auto r = coreDump(record, entries, uid); r && r->date >= cutoff) out.push_back(std::move(*r));
        return true;
    });
    // Dumps gathered before a failure are discarded, so the caller gets either a complete list or
    // the reason there is none.
    if (status != platform::JournalReadStatus::ok)
        return platform::JournalRead<std::vector<CrashReport>>::failed(status);
    return {std::move(out), status};
}

Scan scan(const std::vector<std::string>& directories, double now, int days, platform::JournalSource* journal,
          platform::AppEntries* entries) {
    // With 30 days the cutoff lies 2,592,000 seconds before now.
    const double cutoff = now - static_cast<double>(days) * 86'400;
    Scan result;
    auto& out = result.reports;
    const auto& extensions = CrashReportParser::reportExtensions();
    for (const auto& folder : directories) {
        // A folder that can't be listed counts as empty and the scan goes on with the next.
        for (const auto& name : platform::folderNames(folder).value_or(std::vector<std::string>{})) {
            const auto dot = name.rfind('.');
            if (dot == std::string::npos || dot == 0) continue;
            if (extensions.find(commandtext::lowercased(name.substr(dot + 1))) == extensions.end()) continue;
            const std::string path = folder + "/" + name;
            const auto info = platform::fileInfo(path);
            // Old files are dropped by their modification time before their contents are read.
            if (!info || info->modified < cutoff) continue;
            // A FIFO or a device that took a report's name is never opened for reading.
            const auto bytes = platform::readRegularFile(path, kLargestReport);
            if (!bytes) continue;
            // The bytes are repaired to valid UTF-8 before the parser sees them. The report's own
            // date is then tested as well, since a file copied recently may hold an old report.
            auto report = CrashReportParser::parse(path, utf8::repair(*bytes), info->modified);
            if (report && report->date >= cutoff) out.push_back(std::move(*report));
        }
    }
    if (journal != nullptr) {
        auto dumps = coreDumps(*journal, entries, cutoff, platform::ownUserId());
        result.coreDumps = dumps.status;
        // When the journal fails, the reports from the folders are still returned and the status
        // tells that the core dumps are missing.
        if (dumps.value)
            out.insert(out.end(), std::make_move_iterator(dumps.value->begin()),
                       std::make_move_iterator(dumps.value->end()));
    }
    return result;
}

Scan scan(const std::vector<std::string>& directories, double now, int days) {
    // The folders are scanned all the same, without a journal, and the status is set by hand so
    // the caller can tell unreadable core dumps from none.
    if (platform::systemJournalUnreadable()) {
        auto files = scan(directories, now, days, nullptr, nullptr);
        files.coreDumps = platform::JournalReadStatus::unreadable;
        return files;
    }
    auto journal = platform::makeLocalJournal();
    platform::AppEntries entries;
    return scan(directories, now, days, journal.get(), &entries);
}

std::optional<std::string> reportText(const std::string& path, platform::JournalSource& journal) {
    // This rfind matches only at position 0, so it tests for the prefix. What follows it is the
    // cursor coreDump stored, and the entry's message is the text.
    if (path.rfind(kJournalPrefix, 0) == 0)
        return journal.fieldAt(path.substr(kJournalPrefix.size()), "MESSAGE");
    const auto bytes = platform::readRegularFile(path, kLargestReport);
    if (!bytes) return std::nullopt;
    return utf8::repair(*bytes);
}

std::optional<std::string> reportText(const std::string& path) {
    auto journal = platform::makeLocalJournal();
    return reportText(path, *journal);
}

// Keeps only the last report of each run of reports of the same app and kind whose neighbours lie
// at most the window apart. Helper processes count with their app. The result is newest first.
std::vector<CrashReport> incidents(const std::vector<CrashReport>& reports, double window) {
    std::map<std::string, std::vector<CrashReport>> groups;
    std::vector<std::string> order;
    for (const auto& r : reports) {
        const std::string key = r.appKey() + "|" + std::string(toString(r.kind));
        auto [it, fresh] = groups.try_emplace(key);
        if (fresh) order.push_back(key);
        it->second.push_back(r);
    }
    std::vector<CrashReport> out;
    for (const auto& key : order) {
        auto& group = groups[key];
        std::stable_sort(group.begin(), group.end(),
                         [](const auto& a, const auto& b) { return a.date < b.date; });
        for (std::size_t i = 0; i < group.size(); ++i) {
            // The gap is measured to the previous report, not to the start of the run: with a
            // window of 10, dates 0, 8 and 16 leave only 16. The last element of the output is
            // always that previous report, so pop_back removes the right one; this depends on the
            // group being sorted oldest first.
            if (i > 0 && group[i].date - group[i - 1].date <= window) out.pop_back();
            out.push_back(group[i]);
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.date > b.date; });
    return out;
}

std::vector<CrashSummary> summarize(const std::vector<CrashReport>& reports, double now) {
    std::vector<CrashReport> recent;
    for (const auto& r : reports)
        if (r.date >= now - 2'592'000 && r.date <= now + 3'600) recent.push_back(r);
    const auto merged = incidents(recent, 10);

    // The pointers refer to elements of the merged list, which must stay unchanged while they are
    // in use.
    std::map<std::string, std::vector<const CrashReport*>> byApp;
    std::vector<std::string> order;
    for (const auto& r : merged) {
        auto [it, fresh] = byApp.try_emplace(r.appKey());
        if (fresh) order.push_back(r.appKey());
        it->second.push_back(&r);
    }
    std::vector<CrashSummary> out;
    for (const auto& key : order) {
        const auto& group = byApp[key];
        std::vector<const CrashReport*> crashes, hangs;
        std::int64_t resources = 0;
        for (const auto* r : group) {
            if (r->kind == CrashReport::Kind::crash) crashes.push_back(r);
            if (r->kind == CrashReport::Kind::hang) hangs.push_back(r);
            if (r->kind == CrashReport::Kind::resource) ++resources;
        }
        // An app with nothing but resource reports gets no summary.
        if (crashes.empty() && hangs.empty()) continue;
        std::vector<const CrashReport*> both = crashes;
        both.insert(both.end(), hangs.begin(), hangs.end());
        const CrashReport* latest = both.front();
        // The comparison is strict and crashes come first, so a crash wins over a hang of the same
        // date.
        for (const auto* r : both)
            if (r->date > latest->date) latest = r;
        CrashSummary s;
        s.appName = key;
        // The group is newest first, so the identifier comes from the newest report that has one,
        // of whatever kind.
        for (const auto* r : group)
            if (r->bundleID) {
                s.bundleID = r->bundleID;
                break;
            }
        const auto within7 = [&](const CrashReport* r) { return r->date >= now - 604'800; };
        s.crashes7 = std::count_if(crashes.begin(), crashes.end(), within7);
        s.crashes30 = static_cast<std::int64_t>(crashes.size());
        s.hangs7 = std::count_if(hangs.begin(), hangs.end(), within7);
        s.hangs30 = static_cast<std::int64_t>(hangs.size());
        s.resource30 = resources;
        s.lastDate = latest->date;
        s.lastKind = latest->kind;
        s.lastReason = latest->reason();
        s.latestReportPath = latest->path;
        out.push_back(std::move(s));
    }
    std::stable_sort(out.begin(), out.end(), [](const CrashSummary& a, const CrashSummary& b) {
        // A crash weighs twice a hang over the last 7 days: two crashes and one hang score 5, one
        // crash and two hangs 4. Equal scores are ordered by the latest event.
        const auto sa = 2 * a.crashes7 + a.hangs7;
        const auto sb = 2 * b.crashes7 + b.hangs7;
        if (sa != sb) return sa > sb;
        return a.lastDate > b.lastDate;
    });
    return out;
}

}  // namespace korvista::CrashReports
