// Performance counters: the setting and the capabilities that decide who may count, and one real count.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "Platform/Cpu/PerfCounters.hpp"
#include "Support/MachineSkip.hpp"
#include "Support/TempTree.hpp"

namespace korvista::platform {
namespace {

TEST(PerfCounters, SettingAndCapabilitiesFromTheTree) {
    struct Case {
        const char* what;
        std::string paranoid;
        std::string capEff;
        std::optional<int> expectedParanoid;
        bool privileged;
    };
    // The mask is hexadecimal: CAP_SYS_ADMIN is bit 21 (200000) and CAP_PERFMON bit 38
    // (4000000000). Either one alone is enough to be privileged, whatever the paranoid setting
    // says.
    for (const auto& c : {
             Case{"an ordinary user", "2\n", "0000000000000000", 2, false},
             Case{"CAP_PERFMON alone", "4\n", "0000004000000000", 4, true},
             Case{"CAP_SYS_ADMIN", "-1\n", "0000000000200000", -1, true},
             Case{"root with every capability", "3\n", "000001ffffffffff", 3, true},
             Case{"an unreadable setting", "lots\n", "0000000000000000", std::nullopt, false},
         }) {
        test::TempTree tree;
        tree.file("/proc/sys/kernel/perf_event_paranoid", c.paranoid)
            .file("/proc/self/status",
                  "Name:\tkorvista\nCapInh:\t0000000000000000\nCapEff:\t" + c.capEff + "\n");
        // The setting is optional because -1 is a real value and can't also mean unreadable.
        const auto perf = makeLinuxPerfCounters(tree.root());
        EXPECT_EQ(perf->paranoid(), c.expectedParanoid) << c.what;
        EXPECT_EQ(perf->privileged(), c.privileged) << c.what;
    }
}

TEST(PerfCounters, CountsThisProcessWhereTheMachineAllows) {
    const auto perf = makeLinuxPerfCounters();
    EXPECT_EQ(perf->read(::getpid()), std::nullopt) << "nothing open yet";
    const auto opened = perf->open(::getpid());
    // Whether counting works depends on the machine, so unsupported and refused skip the test;
    // gone would still fail at the assertion below.
    if (opened == PerfOpen::unsupported)
        KORVISTA_SKIP_MACHINE_LACKS()
            << "this processor's counters are not available to Linux here (no hardware PMU, as in "
               "most virtual machines)";
    if (opened == PerfOpen::refused)
        GTEST_SKIP() << "kernel.perf_event_paranoid (" << perf->paranoid().value_or(-99)
                     << ") or the capabilities refuse counting this process";
    ASSERT_EQ(opened, PerfOpen::counting);
    std::atomic<std::uint64_t> sum{0};
    // Work of a known minimum size: each pass takes more than one instruction, so the count must
    // exceed 5,000,000. The atomic addition keeps the loop from being folded away.
    for (std::uint64_t i = 0; i < 5'000'000; ++i) sum.fetch_add(i, std::memory_order_relaxed);
    const auto totals = perf->read(::getpid());
    ASSERT_TRUE(totals);
    EXPECT_GT(totals->instructions, 5'000'000u);
    EXPECT_GT(totals->cycles, 0u);
    // Closing forgets the process, so reading gives nothing again, as before the open.
    perf->close(::getpid());
    EXPECT_EQ(perf->read(::getpid()), std::nullopt);
}

// The highest pid limit on 64-bit Linux is 4194304 (2^22), so 4194305 is one past it. Nothing is
// skipped here: the answer must be gone even where counting is refused or unsupported.
TEST(PerfCounters, AProcessThatIsNotThereIsGone) {
    const auto perf = makeLinuxPerfCounters();
    // Pids above the kernel's maximum are never handed out.
    const auto opened = perf->open(4'194'305);
    EXPECT_EQ(opened, PerfOpen::gone);
}

}  // namespace
}  // namespace korvista::platform
