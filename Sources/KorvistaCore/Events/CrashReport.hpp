#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace korvista {

// One crash, hang or resource report of an app.
struct CrashReport {
    enum class Kind { crash, hang, resource };

    std::string path;  // the report's file, or "journal:" and the cursor of a core dump's journal entry
    std::string appName;
    std::optional<std::string> bundleID;  // never empty
    std::optional<std::string> appVersion;
    double date = 0;  // seconds since 1970
    Kind kind = Kind::crash;
    std::optional<std::string> exceptionType;
    std::optional<std::string> signal;
    std::optional<std::string> terminationNamespace;
    std::optional<std::string> terminationIndicator;

    const std::string& id() const { return path; }
    // The name before " Helper": an app's helper processes count with the app.
    std::string appKey() const;
    // One plain sentence that says why the report was written.
    std::string reason() const;

    friend bool operator==(const CrashReport&, const CrashReport&) = default;
};

inline constexpr std::array kCrashReportKindNames{
    std::pair{CrashReport::Kind::crash, std::string_view("crash")},
    std::pair{CrashReport::Kind::hang, std::string_view("hang")},
    std::pair{CrashReport::Kind::resource, std::string_view("resource")},
};
std::string_view toString(CrashReport::Kind kind);

// Reads one diagnostic report file: the JSON reports ("ips": a JSON header line, a JSON body) and the text
// reports ("crash", "hang", "spin", "diag": key-colon-value lines). Pure; touches no file.
namespace CrashReportParser {

// The lower-case extensions worth reading.
const std::set<std::string, std::less<>>& reportExtensions();

// None when the file is not a report of an app that crashed, hung or went over a resource limit.
std::optional<CrashReport> parse(std::string_view path, std::string_view text, double modified);
// "yyyy-MM-dd HH:mm:ss", optional fraction, optional "+hhmm" zone (else local time).
std::optional<double> parseDate(std::optional<std::string_view> text);
std::string plainReason(const std::optional<std::string>& exceptionType,
                        const std::optional<std::string>& signal,
                        const std::optional<std::string>& terminationNamespace,
                        const std::optional<std::string>& terminationIndicator);

}  // namespace CrashReportParser

}  // namespace korvista
