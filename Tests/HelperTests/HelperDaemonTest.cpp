// The helper's answers, read from this machine's /proc: which pids get a record, in which order, and that a
// record says what /proc says.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "HelperShared/HelperConstants.hpp"
#include "KorvistaHelper/HelperDaemon.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Base/ProcText.hpp"
#include "Platform/Processes/Processes.hpp"
#include "Support/TestEnv.hpp"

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

// The records of one usage request, answered at once.
std::vector<HelperProcessUsage> usageFor(const std::vector<std::int32_t>& pids, const ProcessReader& reader) {
    const auto reply = answer(HelperRequest::usage(pids), reader);
    auto records = reply ? HelperProcessUsage::decode(*reply) : std::nullopt;
    EXPECT_TRUE(records) << reply.value_or("no reply");
    return records.value_or(std::vector<HelperProcessUsage>{});
}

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
    EXPECT_TRUE(usageFor({}, reader).empty());
    EXPECT_TRUE(usageFor({0, -1, -2147483647 - 1}, reader).empty());
    EXPECT_EQ(pidsOf(usageFor({me, gone, child.pid}, reader)), (std::vector<std::int32_t>{me, child.pid}));
    EXPECT_EQ(pidsOf(usageFor({child.pid, child.pid}, reader)),
              (std::vector<std::int32_t>{child.pid, child.pid}));

    // Of 6,000 live pids only the first 5,000 are looked at.
    std::vector<std::int32_t> many(HelperConstants::maxPids, me);
    many.insert(many.end(), 1000, child.pid);
    const auto records = usageFor(many, reader);
    ASSERT_EQ(records.size(), HelperConstants::maxPids);
    EXPECT_EQ(std::count_if(records.begin(), records.end(), [&](const auto& r) { return r.pid != me; }), 0);
}

TEST(HelperDaemon, OwnRecordSaysWhatProcSays) {
    const ProcessReader reader;
    const auto me = static_cast<std::int32_t>(::getpid());
    std::vector<char> ballast(8 << 20, 1);  // memory of our own, so the footprint is not near zero
    const auto before = platform::makeLinuxProcessSource()->info(me);
    const auto records = usageFor({me}, reader);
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

// A usage request is answered a slice at a time: each advance looks at one pid at least, however little time
// is left, and stops once its time is up. A pid listed again is reported from its first reading.
TEST(HelperDaemon, UsageReplyGoesOnInSlicesAndReadsAPidOnce) {
    // A captured /proc of the test's own, whose figures change between two slices.
    namespace fs = std::filesystem;
    const fs::path proc = fs::path(test::homeDir()) / ("proc-" + std::to_string(::getpid()));
    fs::copy(fs::path(KORVISTA_FIXTURES) / "Platform/procs/proc", proc,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const ProcessReader reader(proc);
    UsageReply reply({1234, 0, 4321, 1234, 999, 1234}, reader);
    const auto past = std::chrono::steady_clock::now();
    int advances = 1;
    EXPECT_FALSE(reply.advance(past));
    ASSERT_TRUE(platform::writeFileAtomically(proc / "1234/io", "read_bytes: 1\nwrite_bytes: 2\n", 0644));
    while (!reply.advance(past)) ++advances;
    EXPECT_EQ(++advances, 6) << "one pid a slice when the time is up";
    const auto text = reply.reply();
    ASSERT_TRUE(text);
    const auto records = HelperProcessUsage::decode(*text);
    ASSERT_TRUE(records) << *text;
    ASSERT_EQ(pidsOf(*records), (std::vector<std::int32_t>{1234, 1234, 1234}));
    for (const auto& r : *records) EXPECT_EQ(r.diskRead, 4096u) << "the first reading";
    EXPECT_EQ(records->front().path, "/usr/bin/evil");

    // With time to spare, the whole request in one slice.
    UsageReply whole({1234, 1234}, reader);
    EXPECT_TRUE(whole.advance(std::chrono::steady_clock::now() + std::chrono::minutes(1)));
    fs::remove_all(proc);
}

// On a machine without swap a footprint is the anonymous pages of statm, which the kernel writes much faster
// than status; with swap, or when the machine's swap is unknown, status adds the swapped pages.
TEST(HelperDaemon, FootprintFromStatmOnlyWithoutSwap) {
    namespace fs = std::filesystem;
    const fs::path proc = fs::path(test::homeDir()) / ("proc-swap-" + std::to_string(::getpid()));
    fs::copy(fs::path(KORVISTA_FIXTURES) / "Platform/procs/proc", proc,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // 2,000 pages resident, 500 of them files or shared memory; status says 6,000 kB anonymous, 512 kB
    // swapped.
    ASSERT_TRUE(platform::writeFileAtomically(proc / "1234/statm", "9000 2000 500 10 0 1500 0\n", 0644));
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    struct Case {
        const char* what;
        std::optional<std::string> meminfo;
        std::uint64_t footprint;
    };
    const Case cases[] = {
        {"no swap", "MemTotal: 1000000 kB\nSwapTotal:       0 kB\nSwapFree: 0 kB\n", 1500 * page},
        {"swap", "MemTotal: 1000000 kB\nSwapTotal: 1048576 kB\nSwapFree: 0 kB\n", (6000 + 512) * 1024},
        {"swap unknown", std::nullopt, (6000 + 512) * 1024},
    };
    for (const auto& c : cases) {
        if (c.meminfo)
            ASSERT_TRUE(platform::writeFileAtomically(proc / "meminfo", *c.meminfo, 0644));
        else
            fs::remove(proc / "meminfo");
        const ProcessReader reader(proc);
        const auto records = usageFor({1234}, reader);
        ASSERT_EQ(records.size(), 1u) << c.what;
        EXPECT_EQ(records.front().footprint, c.footprint) << c.what;
    }
    fs::remove_all(proc);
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
    // Longer than any request, or nested deeper, though the parser would take it: refused unparsed, whatever
    // it asks.
    for (const char* op : {"nvmeLogs", "version"}) {
        EXPECT_FALSE(answer(
            R"({"op":")" + std::string(op) + "\"" + std::string(HelperConstants::maxRequestBytes, ' ') + "}",
            reader))
            << op;
        EXPECT_FALSE(answer(R"({"op":")" + std::string(op) + R"(","x":[[[]]]})", reader)) << op;
    }
}

TEST(HelperDaemon, AllowListTakesOneUidALine) {
    const auto allowed = parseAllowList("1000\n  1001 \n# a note\n-3\nabc\n\n65534");
    EXPECT_EQ(allowed, (std::set<uid_t>{1000, 1001, 65534}));
}

}  // namespace
}  // namespace korvista::helper
