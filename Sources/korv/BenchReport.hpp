#pragma once

#include <string>
#include <utility>
#include <vector>

namespace korvista {
class SystemSampler;
}

namespace korvista::korv {

// One line per step: the step name fitted to 20 characters, a blank and the mean with "%7.1f ms".
std::vector<std::string> benchTable(const std::vector<std::pair<std::string, double>>& steps);

// "--bench": times every step of one sample over 5 rounds and prints the table, slowest first. Always 0.
int runBenchReport(SystemSampler& sampler);

}  // namespace korvista::korv
