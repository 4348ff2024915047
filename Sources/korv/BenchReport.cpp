/*
 * Times the sampler's steps and writes them to stdout as a table, keeping the rows in the order
 * the sampler returns them.
 */
#include "korv/BenchReport.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "KorvistaCore/Sampling/SystemSampler.hpp"

namespace korvista::korv {

std::vector<std::string> benchTable(const std::vector<std::pair<std::string, double>>& steps) {
    std::vector<std::string> lines;
    for (const auto& [name, millis] : steps) {
        // Cuts by bytes, then pads: a 3-byte name gains 17 blanks, so the figures line up.
        std::string fitted = name.substr(0, 20);
        fitted.resize(20, ' ');
        lines.push_back(fitted + " " + fmt::format("{:7.1f} ms", millis));
    }
    return lines;
}

int runBenchReport(SystemSampler& sampler) {
    for (const auto& line : benchTable(sampler.benchmark(5))) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace korvista::korv
