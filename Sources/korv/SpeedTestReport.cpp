#include "korv/SpeedTestReport.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "KorvistaCore/Format/Format.hpp"
#include "korv/SignalCleanup.hpp"

namespace korvista::korv {

std::string speedTestLine(const DiskBenchmark::Outcome& outcome) {
    if (const auto* failure = std::get_if<DiskBenchmark::Failure>(&outcome)) return failure->description();
    const auto& r = std::get<DiskBenchmark::Result>(outcome);
    return fmt::format("write {:.0f} MB/s   read {:.0f} MB/s   ({})", r.writeMBps, r.readMBps,
                       Format::storage(r.bytes));
}

int runSpeedTestReport(DiskBenchmark& benchmark) {
    RemoveOnSignal guard;
    const auto outcome = benchmark.run(uint64_t{1} << 30, {}, [&](const std::filesystem::path& file) {
        // Watched before it exists, so a signal at any moment of the test leaves no 1 GiB file behind.
        SignalsHeld held;
        guard.watch(file.string());
    });
    guard.forget();  // the test removed its file itself
    const std::string line = speedTestLine(outcome);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return 0;
}

}  // namespace korvista::korv
