/*
 * Turns the text of one diagnostic report into a CrashReport and words its cause as one sentence.
 * The file extension picks the reader: "ips" goes to the JSON reader, the four others to the line
 * reader, and both fall back on the file's modification time when the report gives no readable
 * date. The readers store exception, signal and termination texts, and the sentence is built from
 * them only when it is asked for, so a text set here, such as the "JETSAM" namespace, has to match
 * what plainReason tests.
 */
#include "KorvistaCore/Events/CrashReport.hpp"

#include <nlohmann/json.hpp>
#include <vector>

#include "KorvistaCore/Events/EventDates.hpp"
#include "KorvistaCore/Projects/CommandText.hpp"
#include "KorvistaCore/Util/Utf8.hpp"
#include "Platform/Base/AsciiText.hpp"

namespace korvista {

namespace {

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// A text shorter than the prefix is simply no match, because substr stops at the text's end.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Gives none for a missing key, for a value that is not a string, and for a null JSON value passed
// as the object. The callers rely on the last case: an absent "exception" or "termination" is
// handed in as null without a check.
std::optional<std::string> stringAt(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Without the mark, find gives npos and the whole text is returned.
std::string beforeFirst(std::string_view text, std::string_view mark) {
    return std::string(text.substr(0, text.find(mark)));
}

std::optional<CrashReport> parseIPS(std::string_view path, std::string_view fileName, std::string_view text,
                                    double modified) {
    // The first line is the header and all that follows is the body, which may itself span many
    // lines.
    const auto nl = text.find('\n');
    std::string_view first = text.substr(0, nl);
    std::string_view second = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (first.empty()) {  // empty pieces are dropped: the body is then the first piece
        first = second;
        second = {};
    }
    if (first.empty()) return std::nullopt;
    // The false argument makes the parser return a discarded value on malformed text instead of
    // throwing. A bad header ends the reading here, while a bad body is replaced by an empty
    // object below and the header's fields still count.
    const auto header = nlohmann::json::parse(first, nullptr, false);
    if (header.is_discarded() || !header.is_object()) return std::nullopt;
    nlohmann::json body = nlohmann::json::object();
    if (!second.empty()) {
        auto b = nlohmann::json::parse(second, nullptr, false);
        if (!b.is_discarded() && b.is_object()) body = std::move(b);
    }

    // The header's flag may be a boolean or the number 1, so both forms are tested; the body's
    // flag counts only as a boolean.
    if (const auto sim = header.find("is_simulated"); sim != header.end()) {
        if ((sim->is_boolean() && sim->get<bool>()) || (sim->is_number() && sim->get<double>() == 1))
            return std::nullopt;
    }
    if (const auto sim = body.find("isSimulated"); sim != body.end() && sim->is_boolean() && sim->get<bool>())
        return std::nullopt;

    const nlohmann::json bundleInfo =
        body.contains("bundleInfo") && body["bundleInfo"].is_object() ? body["bundleInfo"] : nlohmann::json();

    // The header's names come before the body's process name. If none of the three is there, the
    // name stays empty and is taken from the file name further down.
    std::string name;
    if (auto v = stringAt(header, "app_name")) {
        name = *v;
    } else if (auto n = stringAt(header, "name")) {
        name = *n;
    } else if (auto p = stringAt(body, "procName")) {
        name = *p;
    }
    // The two fallbacks differ: an empty version in the header is replaced by the bundle info's,
    // but an empty bundle identifier is kept for now and cleared before the report is filled.
    std::optional<std::string> bundle = stringAt(header, "bundleID");
    if (!bundle) bundle = stringAt(bundleInfo, "CFBundleIdentifier");
    std::optional<std::string> version = stringAt(header, "app_version");
    if (!version || version->empty()) version = stringAt(bundleInfo, "CFBundleShortVersionString");

    std::optional<double> date = CrashReportParser::parseDate(stringAt(header, "timestamp"));
    if (!date) date = CrashReportParser::parseDate(stringAt(body, "captureTime"));
    const double when = date.value_or(modified);

    // These reports are handled before the exception test, which would drop them unless their file
    // name held one of its words. The report is charged to the largest process listed, and without
    // that name there is nobody to name, so none is returned. The namespace set here is what leads
    // plainReason to its memory sentence.
    if (startsWith(fileName, "JetsamEvent")) {
        const auto largest = stringAt(body, "largestProcess");
        if (!largest || largest->empty()) return std::nullopt;
        CrashReport r;
        r.path = std::string(path);
        r.appName = *largest;
        r.date = when;
        r.kind = CrashReport::Kind::crash;
        r.terminationNamespace = "JETSAM";
        r.terminationIndicator = "Jetsam";
        return r;
    }

    const nlohmann::json exception =
        body.contains("exception") && body["exception"].is_object() ? body["exception"] : nlohmann::json();
    const nlohmann::json termination = body.contains("termination") && body["termination"].is_object()
                                           ? body["termination"]
                                           : nlohmann::json();

    CrashReport::Kind kind = CrashReport::Kind::crash;
    // A body with an exception object is a crash whatever the file is called. Without one, only
    // the file name can tell: "Notes.cpu_resource-2024-05-01.ips" gives a resource report, while
    // "Notes-2024-05-01.ips" is no report of interest and gives none.
    if (!exception.is_object()) {
        const std::string lowered = commandtext::lowercased(fileName);
        if (contains(lowered, "hang") || contains(lowered, "spin")) {
            kind = CrashReport::Kind::hang;
        } else if (contains(lowered, "resource") || contains(lowered, "diskwrites") ||
                   contains(lowered, "wakeups")) {
            kind = CrashReport::Kind::resource;
        } else {
            return std::nullopt;
        }
    }
    // The file name carries the app's name ahead of the date, so "Notes-2024-05-01-101500.ips"
    // gives "Notes". The mark "-20" is the start of the year.
    if (name.empty()) name = beforeFirst(fileName, "-20");
    // Keeps the rule that a bundle identifier is either absent or non-empty.
    if (bundle && bundle->empty()) bundle.reset();

    CrashReport r;
    r.path = std::string(path);
    r.appName = utf8::printable(name);
    r.bundleID = bundle;
    r.appVersion = version;
    r.date = when;
    r.kind = kind;
    r.exceptionType = stringAt(exception, "type");
    r.signal = stringAt(exception, "signal");
    r.terminationNamespace = stringAt(termination, "namespace");
    r.terminationIndicator = stringAt(termination, "indicator");
    return r;
}

// The first of the report's first 120 non-empty lines that gives K a non-empty value.
std::optional<std::string> lineValue(const std::vector<std::string_view>& lines, std::string_view key) {
    for (const auto line : lines) {
        // The colon must follow the key directly, so "Version" does not match a line that starts
        // with "Version Info:". A matching line with a blank value is passed over and the search
        // goes on.
        if (line.size() <= key.size() || !startsWith(line, key) || line[key.size()] != ':') continue;
        const auto value = ascii::trimmed(line.substr(key.size() + 1));
        if (!value.empty()) return std::string(value);
    }
    return std::nullopt;
}

// Reads a text report by looking up keys in its leading lines. Unlike the JSON reader it always
// yields a report, even from text with no known key: the name then comes from the file name and
// the date from the modification time.
CrashReport parseText(std::string_view path, std::string_view fileName, std::string_view ext,
                      std::string_view text, double modified) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    int splits = 0;
    // Two limits bound the work: 120 non-empty lines kept and 400 line breaks split. Once 400
    // breaks are used up, the whole remainder is taken as one last line, so a file that opens with
    // hundreds of blank lines does not keep the loop going.
    while (lines.size() < 120 && start <= text.size()) {
        auto end = splits < 400 ? text.find('\n', start) : std::string_view::npos;
        if (end != std::string_view::npos) ++splits;
        const auto line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty()) lines.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }

    // "Process" wins over "Command". The value ends with the process id in brackets, so "Notes
    // [412]" is cut to "Notes".
    std::string name = lineValue(lines, "Process").value_or(lineValue(lines, "Command").value_or(""));
    if (const auto b = name.find(" ["); b != std::string::npos) name.erase(b);
    if (name.empty()) {
        // An underscore before the year is tried first: "Notes_2024-05-01-101500_host.crash" gives
        // "Notes". Otherwise the hyphen form applies.
        if (contains(fileName, "_20")) {
            name = beforeFirst(fileName, "_20");
        } else {
            name = beforeFirst(fileName, "-20");
        }
    }

    CrashReport r;
    r.path = std::string(path);
    r.appName = utf8::printable(name);
    r.date = CrashReportParser::parseDate(lineValue(lines, "Date/Time")).value_or(modified);
    const auto event = lineValue(lines, "Event");
    // The extension decides for crash, hang and spin. Only "diag" is left for the last branch,
    // where an event text containing "hang" makes it a hang and anything else, a missing event
    // included, a resource report.
    if (ext == "crash") {
        r.kind = CrashReport::Kind::crash;
    } else if (ext == "hang" || ext == "spin") {
        r.kind = CrashReport::Kind::hang;
    } else {
        r.kind = event && contains(commandtext::lowercased(*event), "hang") ? CrashReport::Kind::hang
                                                                            : CrashReport::Kind::resource;
    }
    // Splits type and signal at the first space: "EXC_CRASH (SIGABRT)" gives "EXC_CRASH" and, once
    // the brackets are stripped, "SIGABRT". A value with no space sets the type alone.
    if (const auto ex = lineValue(lines, "Exception Type")) {
        std::string_view v = *ex;
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        const auto space = v.find(' ');
        r.exceptionType = std::string(v.substr(0, space));
        if (space != std::string_view::npos) {
            std::string_view sig = v.substr(space + 1);
            while (!sig.empty() && (sig.front() == '(' || sig.front() == ')' || sig.front() == ' '))
                sig.remove_prefix(1);
            while (!sig.empty() && (sig.back() == '(' || sig.back() == ')')) sig.remove_suffix(1);
            if (!sig.empty()) r.signal = std::string(sig);
        }
    }
    // For "Namespace SIGNAL, Code 6 Abort trap: 6" the namespace ends at the first comma or space,
    // giving "SIGNAL", and the indicator is what follows the code's number, "Abort trap: 6". A
    // code with no text after it leaves the indicator unset.
    if (const auto reason = lineValue(lines, "Termination Reason")) {
        const std::string_view rv = *reason;
        if (const auto ns = rv.find("Namespace "); ns != std::string_view::npos) {
            const auto after = rv.substr(ns + 10);
            r.terminationNamespace = std::string(after.substr(0, after.find_first_of(", ")));
        }
        if (const auto code = rv.find("Code "); code != std::string_view::npos) {
            const auto after = rv.substr(code + 5);
            const auto space = after.find(' ');
            if (space != std::string_view::npos) {
                const auto indicator = ascii::trimmed(after.substr(space + 1));
                if (!indicator.empty()) r.terminationIndicator = std::string(indicator);
            }
        }
    }
    // This must follow the termination parsing, since it overwrites the indicator found there. A
    // resource report's sentence is its indicator, and when there is no event it is cleared so
    // that the general wording is used.
    if (r.kind == CrashReport::Kind::resource) {
        r.terminationIndicator =
            event ? std::optional(std::string("Resource warning: ") + *event) : std::nullopt;
    }
    r.bundleID = lineValue(lines, "Identifier");
    r.appVersion = lineValue(lines, "Version");
    return r;
}

}  // namespace

// "Notes Helper (GPU)" gives "Notes"; a name without the mark is its own key.
std::string CrashReport::appKey() const {
    return beforeFirst(appName, " Helper");
}

// Only a crash goes through plainReason. A hang has one fixed sentence, and a resource report
// shows its indicator if it has one.
std::string CrashReport::reason() const {
    switch (kind) {
        case Kind::crash:
            return CrashReportParser::plainReason(exceptionType, signal, terminationNamespace,
                                                  terminationIndicator);
        case Kind::hang: return "The app stopped responding";
        case Kind::resource:
            return terminationIndicator.value_or(
                "It used more resources than Linux allows in the background");
    }
    return {};
}

std::string_view toString(CrashReport::Kind kind) {
    for (const auto& [k, name] : kCrashReportKindNames)
        if (k == kind) return name;
    return {};
}

namespace CrashReportParser {

const std::set<std::string, std::less<>>& reportExtensions() {
    static const std::set<std::string, std::less<>> set{"ips", "crash", "hang", "spin", "diag"};
    return set;
}

std::optional<CrashReport> parse(std::string_view path, std::string_view text, double modified) {
    const auto slash = path.rfind('/');
    const std::string_view fileName = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = fileName.rfind('.');
    // A leading dot does not start an extension, so a file called just ".ips" is not read.
    const std::string ext =
        dot == std::string_view::npos || dot == 0 ? "" : commandtext::lowercased(fileName.substr(dot + 1));
    if (startsWith(fileName, "ExcUserFault")) return std::nullopt;
    if (ext == "ips") return parseIPS(path, fileName, text, modified);
    if (ext == "crash" || ext == "hang" || ext == "spin" || ext == "diag")
        return parseText(path, fileName, ext, text, modified);
    return std::nullopt;
}

// The first 19 characters are the date and time; a fraction after them is dropped. In "2024-05-01
// 10:20:30.1234 +0200" the rest is cut at its first space, which leaves "+0200". A zone of that
// shape that cannot be read makes the whole date none, rather than being read as if no zone were
// given.
std::optional<double> parseDate(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    const auto s = ascii::trimmed(*text);
    if (s.size() < 19) return std::nullopt;
    const auto head = s.substr(0, 19);
    std::string_view rest = s.substr(19);
    const auto space = rest.find(' ');
    rest = space == std::string_view::npos ? std::string_view{} : ascii::trimmed(rest.substr(space));
    if (rest.size() == 5 && (rest.front() == '+' || rest.front() == '-')) {
        const auto offset = eventdates::zoneOffset(rest);
        if (!offset) return std::nullopt;
        return eventdates::civil(head, offset);
    }
    return eventdates::civil(head);
}

std::string plainReason(const std::optional<std::string>& exceptionType,
                        const std::optional<std::string>& signal,
                        const std::optional<std::string>& terminationNamespace,
                        const std::optional<std::string>& terminationIndicator) {
    // Both texts are brought to one case first, so the tests below do not depend on how a report
    // spells them.
    const std::string n = ascii::uppered(terminationNamespace.value_or(""));
    const std::string i = commandtext::lowercased(terminationIndicator.value_or(""));
    // The termination tests come before the exception type because they say more: a process killed
    // for memory may also carry "EXC_CRASH" and "SIGKILL", which would yield only the sentence
    // about being ended by force.
    if (n == "JETSAM" || contains(i, "jetsam") || contains(i, "memory limit"))
        return "Killed for using too much memory (jetsam)";
    if (n == "CODESIGNING") return "Blocked because its code signature is not valid";
    if (n == "WATCHDOG" || contains(i, "watchdog"))
        return "Stopped because it took too long to start or answer (watchdog)";
    if (n == "DYLD") return "Could not load a library it needs";
    if (n == "TCC") return "Tried to use private data without permission";
    // Without a type the bare signal name is the best there is, as for a core dump whose signal
    // has no matching type.
    if (!exceptionType) return signal ? *signal : "The report does not say why";
    const std::string& e = *exceptionType;
    if (e == "EXC_BAD_ACCESS") return "EXC_BAD_ACCESS \u2014 the app read memory it shouldn't";
    if (e == "EXC_BAD_INSTRUCTION")
        return "EXC_BAD_INSTRUCTION \u2014 the app ran into an instruction that is not valid, often a failed "
               "internal check";
    if (e == "EXC_BREAKPOINT")
        return "EXC_BREAKPOINT \u2014 the app stopped itself after an internal check failed";
    if (e == "EXC_ARITHMETIC")
        return "EXC_ARITHMETIC \u2014 the app did an invalid calculation, such as dividing by zero";
    if (e == "EXC_RESOURCE")
        return "EXC_RESOURCE \u2014 the app used more CPU, memory or disk than Linux allows";
    if (e == "EXC_GUARD") return "EXC_GUARD \u2014 the app broke a system rule about files or ports";
    if (e == "EXC_CRASH") {
        // An absent signal compares unequal to each name, so it falls through to the general
        // sentence.
        if (signal == "SIGABRT")
            return "SIGABRT \u2014 the app stopped itself after an error it could not handle";
        if (signal == "SIGKILL") return "SIGKILL \u2014 Linux or another process ended it by force";
        if (signal == "SIGQUIT") return "SIGQUIT \u2014 the app was told to quit and wrote a report";
        return "EXC_CRASH \u2014 the app was ended after an unhandled error";
    }
    // A type without a sentence of its own is shown as it stands.
    return e;
}

}  // namespace CrashReportParser

}  // namespace korvista
