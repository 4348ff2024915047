// The helper's answers, read from this machine's /proc: which pids get a record, in which order, and that a
// record says what /proc says.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "HelperShared/HelperConstants.hpp"
#include "KorvistaHelper/HelperDaemon.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Base/ProcText.hpp"
#include "Platform/Processes/Processes.hpp"

namespace korvista::helper {
namespace {

// A child that sleeps until the test ends.
struct Sleeper {
    pid_t pid = ::fork();
    Sleeper() {
        if (pid == 0) {
            ::pause();
            ::_exit(0);
        }
    }
    ~Sleeper() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

std::vector<std::int32_t> pidsOf(const std::vector<HelperProcessUsage>& records) {
    std::vector<std::int32_t> out;
    for (const auto& r : records) out.push_back(r.pid);
    return out;
}

TEST(HelperDaemon, AnswersOnlyForLivePidsInRequestOrder) {
    const ProcessReader reader;
    const Sleeper child;
    const auto me = static_cast<std::int32_t>(::getpid());
    constexpr std::int32_t gone = 2147483647;  // above any pid_max
    EXPECT_TRUE(reader.usageFor({}).empty());
    EXPECT_TRUE(reader.usageFor({0, -1, -2147483647 - 1}).empty());
    EXPECT_EQ(pidsOf(reader.usageFor({me, gone, child.pid})), (std::vector<std::int32_t>{me, child.pid}));
    EXPECT_EQ(pidsOf(reader.usageFor({child.pid, child.pid})),
              (std::vector<std::int32_t>{child.pid, child.pid}));

    // Of 6,000 live pids only the first 5,000 are looked at.
    std::vector<std::int32_t> many(HelperConstants::maxPids, me);
    many.insert(many.end(), 1000, child.pid);
    const auto records = reader.usageFor(many);
    ASSERT_EQ(records.size(), HelperConstants::maxPids);
    EXPECT_EQ(std::count_if(records.begin(), records.end(), [&](const auto& r) { return r.pid != me; }), 0);
}

TEST(HelperDaemon, OwnRecordSaysWhatProcSays) {
    const ProcessReader reader;
    const auto me = static_cast<std::int32_t>(::getpid());
    std::vector<char> ballast(8 << 20, 1);  // memory of our own, so the footprint is not near zero
    const auto before = platform::makeLinuxProcessSource()->info(me);
    const auto records = reader.usageFor({me});
    const auto after = platform::makeLinuxProcessSource()->info(me);
    ASSERT_EQ(records.size(), 1u);
    ASSERT_TRUE(before && after);
    const auto& r = records.front();
    EXPECT_EQ(r.startSeconds, before->startSeconds);
    EXPECT_EQ(r.startMicroseconds, before->startMicros);
    // Processor time in nanoseconds (Linux's tick unit), between the two readings around it.
    EXPECT_GE(r.cpuTicks, before->userNanos + before->systemNanos);
    EXPECT_LE(r.cpuTicks, after->userNanos + after->systemNanos);
    EXPECT_GE(r.footprint, std::uint64_t{8} << 20);
    EXPECT_NEAR(static_cast<double>(r.footprint), static_cast<double>(after->footprintBytes), 1 << 20);
    EXPECT_GE(r.diskRead, *before->readBytes);
    EXPECT_LE(r.diskRead, *after->readBytes);
    EXPECT_GE(r.diskWritten, *before->writtenBytes);
    EXPECT_LE(r.diskWritten, *after->writtenBytes);
    EXPECT_EQ(r.energyNJ, 0u);
    EXPECT_EQ(r.path, std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(ballast[ballast.size() / 2], 1);
}

TEST(HelperDaemon, RequestsAnsweredOrDropped) {
    const ProcessReader reader;
    const auto me = std::to_string(::getpid());
    EXPECT_EQ(answer(R"({"op":"version"})", reader), "1");
    const auto usage = answer(R"({"op":"usage","pids":[)" + me + "]}", reader);
    ASSERT_TRUE(usage);
    EXPECT_EQ(HelperProcessUsage::decode(*usage)->size(), 1u);
    EXPECT_EQ(answer(R"({"op":"usage","pids":[]})", reader), "[]");
    EXPECT_FALSE(answer(R"({"op":"usage","pids":[")" + me + "\"]}", reader));
    EXPECT_FALSE(answer("not json", reader));
}

TEST(HelperDaemon, AllowListAdmitsRootItselfAndListedUsers) {
    const auto allowed = parseAllowList("1000\n  1001 \n# a note\n-3\nabc\n\n65534");
    EXPECT_EQ(allowed, (std::set<uid_t>{1000, 1001, 65534}));
    EXPECT_TRUE(mayAsk(0, 999, {}));
    EXPECT_TRUE(mayAsk(999, 999, {}));
    EXPECT_TRUE(mayAsk(1001, 0, allowed));
    EXPECT_FALSE(mayAsk(1002, 0, allowed));
}

}  // namespace
}  // namespace korvista::helper
