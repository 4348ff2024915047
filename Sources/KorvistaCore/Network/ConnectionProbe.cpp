/*
 * Checks how a target is spelled, runs the system's ping tool on it and turns the printed text
 * into packet counts and round-trip figures. ping() joins the steps: validation, tool lookup,
 * arguments, a blocking spawn, then parse() on the repaired output. parse() works on text alone
 * and searches it with two regular expressions that are compiled once and shared by later calls.
 */
#include "KorvistaCore/Network/ConnectionProbe.hpp"

#include <charconv>
#include <chrono>
#include <memory>

#include "KorvistaCore/Util/IcuText.hpp"
#include "KorvistaCore/Util/Utf8.hpp"
#include "Platform/Base/Spawn.hpp"

namespace korvista {

double PingResult::lossPercent() const {
    // With nothing sent the loss is 0, which avoids a division by zero; 5 sent and 4 received give
    // 20.
    if (sent <= 0) return 0;
    return static_cast<double>(sent - received) / static_cast<double>(sent) * 100.0;
}

namespace ConnectionProbe {
namespace {

bool isASCIIDigit(char c) {
    return c >= '0' && c <= '9';
}

const icu::RegexPattern* summaryPattern() {
    // The static keeps the pattern alive, so the returned pointer stays valid between calls. The
    // optional group accepts both "4 packets received" and "4 received".
    static const auto compiled = icutext::compile(R"((\d+) packets transmitted, (\d+) (packets )?received)");
    return compiled.get();
}
const icu::RegexPattern* roundTripPattern() {
    static const auto compiled = icutext::compile(R"(= [0-9.]+/[0-9.]+/[0-9.]+/[0-9.]+ ms)");
    return compiled.get();
}

// The first match of a pattern in the text, as UTF-8; none without a match.
std::optional<std::string> firstMatch(const icu::RegexPattern* compiled, std::string_view text) {
    if (compiled == nullptr) return std::nullopt;
    const icu::UnicodeString input = icutext::unicode(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(input, status));
    // The status is tested first, so a matcher that could not be created is never dereferenced.
    if (U_FAILURE(status) || !matcher->find()) return std::nullopt;
    const icu::UnicodeString found = matcher->group(status);
    if (U_FAILURE(status)) return std::nullopt;
    return icutext::utf8(found);
}

std::optional<double> wholeDouble(std::string_view piece) {
    double value = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // from_chars stops at the first character it cannot use, so "1.2.3" reads as 1.2 with text
    // left over and is rejected here.
    if (ec != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

}  // namespace

bool isValidTarget(std::string_view target) {
    if (target.empty() || target.size() > 253 || target.front() == '-') return false;
    for (const char c : target) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isASCIIDigit(c) || c == '.' ||
                        c == ':' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::vector<std::string> arguments(const std::string& target, int count, int timeoutSeconds) {
    // Neither a host name nor an IPv4 address holds a colon, so one marks the target as IPv6.
    if (target.find(':') != std::string::npos)
        return {"-6", "-c", std::to_string(count), "-i", "0.2", "-q", target};
    return {"-c", std::to_string(count), "-i", "0.2", "-w", std::to_string(timeoutSeconds), "-q", target};
}

std::optional<PingResult> ping(const std::string& target, int count, int timeoutSeconds) {
    if (!isValidTarget(target)) return std::nullopt;
    const std::string tool = platform::resolveTool("/sbin/ping");
    if (tool.empty()) return std::nullopt;
    std::vector<std::string> argv{tool};
    for (auto& a : arguments(target, count, timeoutSeconds)) argv.push_back(std::move(a));
    // The limit set below leaves slack beyond the tool's own deadline: a timeout of 10 and a count
    // of 5 give 45 seconds.
    platform::SpawnOptions options;
    // iputils translates its summary; the parser reads the C locale's.
    options.environment = {{"LC_ALL", "C"}};
    // The IPv6 run has no deadline of its own; this only keeps a stuck tool from holding the probe forever.
    options.timeoutSeconds = timeoutSeconds + count + 30.0;
    options.outputLimit = 1 << 20;
    const auto run = platform::spawn(argv, options);
    if (!run.started) return std::nullopt;
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return parse(utf8::repair(run.output), target, now);
}

std::optional<PingResult> parse(std::string_view output, const std::string& target, double date) {
    const auto summary = firstMatch(summaryPattern(), output);
    if (!summary) return std::nullopt;
    std::vector<int> numbers;
    // Collects the runs of digits in order: "5 packets transmitted, 4 received" gives 5, then 4.
    for (std::size_t i = 0; i < summary->size();) {
        if (!isASCIIDigit((*summary)[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < summary->size() && isASCIIDigit((*summary)[j])) ++j;
        int value = 0;
        const auto [end, ec] = std::from_chars(summary->data() + i, summary->data() + j, value);
        // A run too large for an int is left out, which leaves fewer than two numbers and makes
        // the parse return nothing.
        if (ec == std::errc{} && end == summary->data() + j) numbers.push_back(value);
        i = j;
    }
    if (numbers.size() < 2) return std::nullopt;
    PingResult result;
    result.target = target;
    result.date = date;
    result.sent = numbers[0];
    result.received = numbers[1];

    if (const auto line = firstMatch(roundTripPattern(), output)) {
        // Cuts the leading "= " and the trailing " ms", 5 characters together: "= 1.0/2.0/3.0/0.5
        // ms" has 20, and the 15 between them remain.
        const std::string_view inner = std::string_view(*line).substr(2, line->size() - 5);
        std::vector<double> values;
        std::size_t start = 0;
        while (start <= inner.size()) {
            const auto slash = inner.find('/', start);
            const auto piece =
                inner.substr(start, slash == std::string_view::npos ? inner.npos : slash - start);
            if (!piece.empty())
                if (const auto v = wholeDouble(piece)) values.push_back(*v);
            if (slash == std::string_view::npos) break;
            start = slash + 1;
        }
        // A piece that is no number was skipped above, so the positions hold only when all four
        // were read; otherwise both figures stay absent.
        if (values.size() == 4) {
            result.averageMs = values[1];
            result.jitterMs = values[3];
        }
    }
    return result;
}

}  // namespace ConnectionProbe
}  // namespace korvista
