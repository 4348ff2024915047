/*
 * Checks that cpufreq policies are read in order with their CPUs, clocks and time per clock, and
 * that a tree without any gives an empty list.
 */
#include <gtest/gtest.h>

#include "Platform/Cpu/Cpufreq.hpp"
#include "Support/PowerFixtures.hpp"

using namespace korvista::platform;
using korvista::test::powerRoot;

TEST(Cpufreq, PoliciesWithTheirClockStatistics) {
    const auto policies = readCpufreqPolicies(powerRoot("rapl"));
    ASSERT_EQ(policies.size(), 4u);
    EXPECT_EQ(policies[2].name, "policy2");
    EXPECT_EQ(policies[2].cpus, std::vector<int>{2});
    EXPECT_EQ(policies[2].currentKHz, 2000000);
    EXPECT_EQ(policies[2].maximumKHz, 3400000);
    // Each pair is a clock in kHz and the time counted at it.
    EXPECT_EQ(policies[2].timeInState, (std::vector<std::pair<std::int64_t, std::uint64_t>>{
                                           {3400000, 500}, {2000000, 2500}, {800000, 7000}}));
    EXPECT_TRUE(readCpufreqPolicies(powerRoot("empty")).empty());
}
