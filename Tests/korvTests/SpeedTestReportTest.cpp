// "korv --speedtest": the line it prints, and the built program end to end.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <regex>

#include "Platform/Base/Spawn.hpp"
#include "Support/TestEnv.hpp"
#include "korv/SpeedTestReport.hpp"

namespace korvista {
namespace {

namespace fs = std::filesystem;

// The macro has to expand to a string literal, as it is joined to the path by literal
// concatenation.
const std::string kKorv = KORVISTA_BINARY_DIR "/Sources/korv";

TEST(SpeedTestReport, OneLineOfSpeedsOrTheFailure) {
    // Speeds are printed whole, and the size in decimal units: 1,073,741,824 bytes read as 1.07
    // GB.
    EXPECT_EQ(korv::speedTestLine(DiskBenchmark::Result{0, 1073741824, 2841.4, 5102.5}),
              "write 2841 MB/s   read 5102 MB/s   (1.07 GB)");
    DiskBenchmark::Failure tooFull;
    tooFull.kind = DiskBenchmark::Failure::Kind::notEnoughSpace;
    // The message asks for more than this field: 3.22 GB is 3 GiB, 2 GiB above the 1 GiB given
    // here.
    tooFull.needed = 1073741824;
    tooFull.free = 2'000'000'000;
    EXPECT_EQ(korv::speedTestLine(tooFull), "The test needs 3.22 GB free; the disk has 2.00 GB.");
}

// A caches folder of its own per run.
struct Caches {
    fs::path root;
    Caches() {
        // mkdtemp writes the final name over the X's, so it needs a writable string.
        std::string templ = test::homeDir() + "/speedtest-XXXXXX";
        root = ::mkdtemp(templ.data());
    }
    ~Caches() {
        // The error code keeps remove_all from throwing file system errors out of the destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // A folder that was never created sets the error code, ends the loop before it starts and
    // counts as nothing left.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (fs::directory_iterator it(root / "Korvista", ec), end; !ec && it != end; it.increment(ec))
            out.push_back(it->path().filename().string());
        return out;
    }
};

TEST(SpeedTestReport, ComesFirstAmongTheReportsAndLeavesNothing) {
    Caches caches;
    platform::SpawnOptions options;
    options.timeoutSeconds = 240;
    options.environment = {{"XDG_CACHE_HOME", caches.root.string()}};
    // The speed test is asked for last, yet the pattern must match the whole output, so text from
    // another report would fail it.
    const auto r = platform::spawn({kKorv, "--hardware", "--bench", "--speedtest"}, options);
    ASSERT_TRUE(r.exited()) << r.startError;
    EXPECT_EQ(r.exitStatus, 0);
    // Either the speeds, or (on a nearly full disk) the reason, as one line.
    EXPECT_TRUE(std::regex_match(
        r.output, std::regex("write [0-9]+ MB/s   read [0-9]+ MB/s   \\(1\\.07 GB\\)\n|"
                             "The test needs 3\\.22 GB free; the disk has [0-9.]+ [kMGT]?B\\.\n")))
        << r.output;
    EXPECT_TRUE(caches.leftovers().empty());
}

TEST(SpeedTestReport, StoppedRunRemovesItsTestFile) {
    Caches caches;
    // Delays of 0 and 400 ms divide by 20 and send SIGTERM; 30 and 150 leave 10 and send SIGINT.
    for (const int delayMs : {0, 30, 150, 400}) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("XDG_CACHE_HOME", caches.root.c_str(), 1);
            ::execl(kKorv.c_str(), kKorv.c_str(), "--speedtest", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::usleep(static_cast<useconds_t>(delayMs) * 1000);
        ::kill(pid, delayMs % 20 ? SIGINT : SIGTERM);
        // The status is not looked at; the wait makes sure the process has ended before its folder
        // is listed.
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(caches.leftovers().empty()) << "after " << delayMs << " ms";
    }
}

}  // namespace
}  // namespace korvista
