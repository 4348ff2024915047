/*
 * Builds the rows and texts of the inspector from sampled processes and their details, without
 * reading anything from the system itself. Command lines get the most care: `commandLine` walks
 * the arguments once and hides secrets using the pattern helpers at the top, which share compiled
 * patterns between calls. When a pattern fails, the helpers mostly hide too much rather than too
 * little. The row builders leave out a row whose value is missing, apart from the executable,
 * which shows a dash.
 */
#include "Korvista/Models/Processes/InspectorRules.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/History/ProcessCommand.hpp"
#include "KorvistaCore/Util/IcuText.hpp"

namespace korvista::InspectorRules {
namespace {

using icutext::compile;
using icutext::unicode;

// A pattern that fails to compile or run counts as a match: masking too much is the safe way to fail.
bool matches(const icu::RegexPattern* pattern, std::string_view text, bool whole) {
    if (pattern == nullptr) return true;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = unicode(text);
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(input, status));
    if (U_FAILURE(status)) return true;
    // `matches` needs the pattern to cover the whole text, while `find` accepts it anywhere
    // inside.
    const bool found = whole ? m->matches(status) : m->find(status);
    return U_FAILURE(status) || found;
}

bool secretWord(std::string_view text) {
    static const auto p = compile(ProcessCommand::secretKeys);
    return matches(p.get(), text, false);
}

bool tokenLike(std::string_view text) {
    static const auto p = compile(R"(^[A-Za-z0-9_\-+=.]{28,}$)");
    // A missing pattern counts as no match here, unlike in `matches`; otherwise every plain word
    // of a command line would be hidden. An error while matching still counts as a match.
    return p != nullptr && matches(p.get(), text, true);
}

std::string maskCredentials(const std::string& text) {
    if (text.find("://") == std::string::npos) return text;
    static const auto p = compile(R"(://[^/\s:@]+:[^/\s@]+@)");
    if (p == nullptr) return std::string(ProcessCommand::hidden);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = unicode(text);
    std::unique_ptr<icu::RegexMatcher> m(p->matcher(input, status));
    if (U_FAILURE(status)) return std::string(ProcessCommand::hidden);
    const icu::UnicodeString replaced = m->replaceAll(unicode("://\u2022\u2022\u2022@"), status);
    if (U_FAILURE(status)) return std::string(ProcessCommand::hidden);
    std::string out;
    replaced.toUTF8String(out);
    return out;
}

}  // namespace

std::optional<ProcessSample> live(const SystemSnapshot& snapshot, std::int32_t pid) {
    for (const auto& app : snapshot.apps)
        for (const auto& p : app.processes)
            if (p.pid == pid) return p;
    return std::nullopt;
}

std::string coresText(double share) {
    const auto p = static_cast<long long>(std::round(share * 100));
    const auto e = static_cast<long long>(std::round((1 - share) * 100));
    return std::to_string(p) + " % on performance cores, " + std::to_string(e) + " % on efficiency cores";
}

std::vector<Row> liveRows(const std::optional<ProcessSample>& p) {
    std::vector<Row> rows;
    if (!p || !p->hasDetails) return rows;
    rows.push_back({"CPU", Format::percent(p->cpuPercent, 0)});
    if (const auto share = p->pCoreShare()) rows.push_back({"Cores", coresText(*share)});
    // The threshold leaves out processes that barely ran, and it keeps the division from ever
    // meeting zero. 3,000,000 instructions over 2,000,000 cycles give 1.5.
    if (p->cycleRate > 1'000'000)
        rows.push_back({"Instructions per cycle", Format::fixed(p->instructionRate / p->cycleRate, 2)});
    // A missing value and a zero are treated alike, so the value is present whenever it is read
    // below.
    if (p->neuralMemory.value_or(0) != 0)
        rows.push_back({"Neural processor memory", Format::memory(*p->neuralMemory)});
    return rows;
}

std::string commandLine(const std::vector<std::string>& arguments) {
    const std::string hidden(ProcessCommand::hidden);
    std::string line;
    bool maskNext = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) line += ' ';
        // The argument after a secret-named option is hidden whole, whatever it looks like, even
        // when it is another option.
        if (maskNext) {
            line += hidden;
            maskNext = false;
            continue;
        }
        std::string arg = arguments[i];
        const auto equals = arg.find('=');
        // Only an option without "=" has its value in the next argument. If "--token" counts as
        // secret, "--token abc" keeps the option and hides "abc".
        if (!arg.empty() && arg.front() == '-' && equals == std::string::npos && secretWord(arg)) {
            line += maskCredentials(arg);
            maskNext = true;
            continue;
        }
        // Only the part before the first "=" is tested, and it stays readable: "--token=abc" keeps
        // "--token=" and loses the rest.
        if (equals != std::string::npos && secretWord(std::string_view(arg).substr(0, equals)))
            arg = arg.substr(0, equals + 1) + hidden;
        arg = maskCredentials(arg);
        // The first argument is the program itself and stays readable however long it is. For the
        // others the whole word is measured, dashes and "=" included.
        if (i > 0 && arg.find('/') == std::string::npos && tokenLike(arg)) arg = hidden;
        line += arg;
    }
    return line;
}

std::string homeShortened(const std::string& path, const std::string& home) {
    std::string_view h = home;
    while (h.size() > 1 && h.back() == '/') h.remove_suffix(1);
    // With "/" as home, every absolute path would lie in it and be shortened, so such a home is
    // ignored.
    if (h.empty() || h == "/") return path;
    if (path.size() < h.size() || path.compare(0, h.size(), h) != 0) return path;
    if (path.size() == h.size()) return "~";
    if (path[h.size()] != '/') return path;
    // The slash is kept from the path: for "/home/ann", 9 characters long, "/home/ann/x" leaves
    // "/x" and gives "~/x".
    return "~" + path.substr(h.size());
}

std::string chainText(const std::vector<ParentProcess>& chain) {
    std::string text;
    for (const auto& p : chain) {
        if (!text.empty()) text += "  \u203a  ";
        text += p.name + " (" + std::to_string(p.pid) + ")";
    }
    return text;
}

std::vector<Row> identityRows(const ProcessDetails& d) {
    std::vector<Row> rows;
    rows.push_back({"Executable", d.executable ? *d.executable : "\u2013"});
    rows.push_back({"User", d.user});
    if (d.workingDirectory) rows.push_back({"Folder", *d.workingDirectory});
    // The arguments must reach the row through `commandLine`, since the raw ones may hold
    // passwords.
    if (!d.arguments.empty()) rows.push_back({"Command line", commandLine(d.arguments)});
    return rows;
}

std::vector<Row> packageRows(const std::optional<platform::FileOwner>& owner) {
    std::vector<Row> rows;
    // No owner means the question could not be answered, which differs from an owner without a
    // package, the definite answer below.
    if (!owner) return rows;
    if (!owner->package) {
        rows.push_back({"Package", std::string(notInstalledByPackage)});
        return rows;
    }
    rows.push_back({"Package", *owner->package});
    if (owner->architecture) rows.push_back({"Architecture", *owner->architecture});
    return rows;
}

std::string connectionsTitle(std::size_t count) {
    return "Network connections (" + std::to_string(count) + ")";
}

std::string openFilesTitle(std::size_t count) {
    return "Open files (" + std::to_string(count) + ")";
}

std::string remoteText(const Connection& c, const std::map<std::string, std::string>& hosts) {
    // The map is looked up by the exact remote text, so its keys must be written just as the
    // connection has them.
    if (const auto it = hosts.find(c.remote); it != hosts.end()) return it->second;
    return c.remote;
}

}  // namespace korvista::InspectorRules
