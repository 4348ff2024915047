/*
 * Turns cumulative byte counts per process into rates. Each call to sample() takes the time, asks
 * the reader for fresh counts and divides their growth by the time since the last successful
 * reading. The reader is either the caller's own or the one systemCounts() picks, which runs a
 * tool and parses its text or sums the kernel's socket counters. The counts and time kept between
 * calls are replaced together, and only after a reading that worked.
 */
#include "KorvistaCore/Sampling/ProcessNetworkSampler.hpp"

#include <memory>
#include <vector>

#include "KorvistaCore/Sampling/ProcessNetworkCounters.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/NumberText.hpp"
#include "KorvistaCore/Util/Utf8.hpp"
#include "Platform/Base/Spawn.hpp"
#include "Platform/Network/SockDiag.hpp"

namespace korvista {

namespace {

// The pieces are views into the given text, which must outlive them. With keepEmpty, "a,,b" gives
// three pieces; without it, two.
std::vector<std::string_view> split(std::string_view text, char separator, bool keepEmpty) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        const auto piece =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (keepEmpty || !piece.empty()) out.push_back(piece);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

}  // namespace

ProcessNetworkSampler::ProcessNetworkSampler(CountReader reader, const Clock* clock)
    : reader_(reader ? std::move(reader) : systemCounts()), clock_(clock ? *clock : Clock::system()) {}

ProcessNetworkSampler::Counts ProcessNetworkSampler::parse(std::string_view text) {
    Counts out;
    const auto lines = split(text, '\n', false);
    if (lines.size() < 2) return out;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // Empty fields are kept so the columns hold their places: in "x.5,,7" the 7 must not slide
        // into the received column.
        const auto fields = split(lines[i], ',', true);
        if (fields.size() < 3) continue;
        // A process name may hold dots itself; only the last one separates the pid.
        const auto dot = fields[0].rfind('.');
        if (dot == std::string_view::npos) continue;
        // For "my.app.42" this takes "42".
        const auto pid = parseInteger<std::int32_t>(fields[0].substr(dot + 1));
        const auto in = parseInteger<std::uint64_t>(fields[1]);
        const auto out_ = parseInteger<std::uint64_t>(fields[2]);
        if (!pid || !in || !out_) continue;
        out[*pid] = {*in, *out_};
    }
    return out;
}

std::optional<ProcessNetworkSampler::Counts> ProcessNetworkSampler::runTool(const std::string& program,
                                                                            double timeLimit) {
    platform::SpawnOptions options;
    options.timeoutSeconds = timeLimit;
    const auto result =
        platform::spawn({program, "-P", "-L", "1", "-x", "-n", "-J", "bytes_in,bytes_out"}, options);
    if (!result.started || result.timedOut || !utf8::isValid(result.output)) return std::nullopt;
    return parse(result.output);
}

ProcessNetworkSampler::CountReader ProcessNetworkSampler::systemCounts(platform::ProcessSource* processes) {
    if (const auto tool = platform::resolveTool("/usr/bin/nettop"); !tool.empty())
        return [tool] { return runTool(tool, kToolTimeLimit); };
    // Without a table walked by its owner, the program's own table, listed at every reading.
    const bool list = !processes;
    // The list flag is set before this line because the pointer is no longer null after it.
    if (!processes) processes = &platform::sharedProcessTable();
    // Held by shared pointers, so copies of the returned function go on with the same totals. The
    // process table is held by plain pointer and must outlive them all.
    auto counters = std::make_shared<ProcessNetworkCounters>();
    auto owners = std::make_shared<platform::SocketOwners>(*processes);
    return [counters, owners, processes, list]() -> std::optional<Counts> {
        if (list) processes->allPids();
        const auto sockets = platform::tcpSocketBytes();
        // Leaving before the update keeps the totals and known sockets as the last good reading
        // left them.
        if (!sockets) return std::nullopt;
        return counters->update(*sockets, owners->owners(*sockets));
    };
}

std::map<std::int32_t, ProcessNetworkSampler::Rates> ProcessNetworkSampler::sample() {
    // Taken before the reading, so an interval runs from the start of one reading to the start of
    // the next.
    const std::uint64_t now = clock_.monotonicNanos();
    auto current = reader_();
    if (!current) return {};

    std::map<std::int32_t, Rates> result;
    if (previousTime_ != 0 && now > previousTime_) {
        const double seconds = static_cast<double>(now - previousTime_) / 1e9;
        for (const auto& [pid, bytes] : *current) {
            const auto before = previous_.find(pid);
            if (before == previous_.end()) continue;  // new since the previous run
            const auto [in, out] = bytes;
            const auto [lastIn, lastOut] = before->second;
            if (in < lastIn || out < lastOut) continue;  // a reused pid: measured again from the next run
            // With 3,000,000 more bytes received over 2 seconds, the rate is 1,500,000.
            const Rates rates{static_cast<double>(in - lastIn) / seconds,
                              static_cast<double>(out - lastOut) / seconds};
            if (rates.inRate > 0 || rates.outRate > 0) result[pid] = rates;
        }
    }
    // Replaced whole, so pids that are gone drop out, and a pid skipped above has its reference
    // for the next run.
    previous_ = std::move(*current);
    previousTime_ = now;
    return result;
}

}  // namespace korvista
