#pragma once

#include <string>

#include "KorvistaCore/Storage/DiskBenchmark.hpp"

namespace korvista::korv {

// The report's one line: the speeds and the size tested, or the failure's text.
std::string speedTestLine(const DiskBenchmark::Outcome& outcome);

// "--speedtest": the disk speed test on 1 GiB in the caches folder. Stopped by SIGINT or SIGTERM, it removes
// its test file first. Always 0.
int runSpeedTestReport(DiskBenchmark& benchmark);

}  // namespace korvista::korv
