/*
 * Feeds a hang detector hand-made polls and checks that its callbacks, its in-memory lists and its
 * JSON file agree. Rig owns one detector on a fresh file and collects what the callbacks report; a
 * second HangDetector on the same path shows what reached the disk. The Xvfb test puts real window
 * pings in front of the same rig. There a poll reports on the pings sent by the poll before it, so
 * the order of polling, waiting for answers and stopping the window matters.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <utility>

#include "KorvistaCore/Diagnosis/HangDetector.hpp"
#include "KorvistaCore/Diagnosis/WindowPings.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Platform/Base/Files.hpp"
#include "Support/AnsweredPings.hpp"
#include "Support/TestEnv.hpp"
#include "Support/Xvfb.hpp"

namespace fs = std::filesystem;

namespace korvista {
namespace {

using Answer = HangDetector::Answer;

// A detector over its own file, recording its callbacks.
struct Rig {
    fs::path file;
    std::unique_ptr<HangDetector> detector;
    // Filled by the callbacks in call order. They belong to the rig, so they outlast a detector
    // that make() replaces.
    std::vector<HangDetector::Hang> started, ended;

    // Removes what an earlier rig of the same name left behind; StreaksOpenAndEndHangs builds one
    // rig per case under a single name and would otherwise start from the hangs of the case
    // before.
    explicit Rig(const std::string& name) : file(fs::path(test::homeDir()) / "hangs" / (name + ".json")) {
        fs::remove(file);
        make();
    }
    // Puts a new detector on the same path, which is how a test makes it take in a file written
    // after the rig was built. The callbacks hold this, so a Rig must not be moved while its
    // detector lives.
    void make() {
        detector = std::make_unique<HangDetector>(file);
        detector->onHangStarted = [this](const auto& h) { started.push_back(h); };
        detector->onHangEnded = [this](const auto& h) { ended.push_back(h); };
    }
};

// true is an unanswered ping, false an answered one, and nullopt an app that could not be asked.
// The fixed default pid makes successive answers count as one app's streak.
Answer app(std::optional<bool> unresponsive, std::int32_t pid = 42) {
    return {pid, "org.example.Editor", "Editor", unresponsive};
}

TEST(HangDetector, StreaksOpenAndEndHangs) {
    struct Case {
        const char* what;
        std::vector<std::vector<Answer>> polls;
        std::size_t startedAt, endedAt;  // 1-based poll numbers; 0: never
    };
    const std::vector<Answer> none;
    // A hang opens at the second unanswered poll and ends with an answer or with the app's
    // absence. In the third case nullopt neither counts nor resets, so the second miss is poll 3.
    // In the fourth the empty poll does reset, so polls 3 and 4 are the two misses. In the last,
    // pid 0 is ignored, which leaves pid 42 absent at poll 3.
    const Case cases[] = {
        {"one slow answer is no hang", {{app(true)}, {app(false)}}, 0, 0},
        {"three unanswered, then an answer", {{app(true)}, {app(true)}, {app(true)}, {app(false)}}, 2, 4},
        {"a poll that could not ask does not break the streak",
         {{app(true)}, {app(std::nullopt)}, {app(true)}, {app(false)}},
         3,
         4},
        {"a suspect that quits is forgotten", {{app(true)}, none, {app(true)}, {app(true)}}, 4, 0},
        {"a hung app that quits ends its hang", {{app(true)}, {app(true)}, none}, 2, 3},
        {"a pid below 1 is not seen", {{app(true)}, {app(true)}, {app(true, 0)}}, 2, 3},
    };
    for (const auto& c : cases) {
        Rig rig("streaks");
        std::size_t poll = 0;
        std::size_t startedAt = 0, endedAt = 0;
        for (const auto& answers : c.polls) {
            ++poll;
            rig.detector->poll(answers, 1000.0 + static_cast<double>(poll) * 3);
            if (!rig.started.empty() && startedAt == 0) startedAt = poll;
            if (!rig.ended.empty() && endedAt == 0) endedAt = poll;
        }
        EXPECT_EQ(startedAt, c.startedAt) << c.what;
        EXPECT_EQ(endedAt, c.endedAt) << c.what;
        EXPECT_LE(rig.started.size(), 1u) << c.what;
        if (endedAt == 0) {
            EXPECT_FALSE(fs::exists(rig.file)) << c.what << ": written only when a hang ends";
            continue;
        }
        const auto& h = rig.ended.front();
        // A hang is dated from the poll that opened it, not from the first miss: with startedAt 2
        // that is 1006, not 1003.
        EXPECT_EQ(h.started, 1000.0 + static_cast<double>(startedAt) * 3) << c.what;
        EXPECT_EQ(h.ended, 1000.0 + static_cast<double>(endedAt) * 3) << c.what;
        EXPECT_TRUE(rig.detector->current().empty()) << c.what;
        EXPECT_EQ(rig.detector->recent().front(), h) << c.what;
        EXPECT_EQ(HangDetector(rig.file).recent(), rig.detector->recent()) << c.what;
    }
}

TEST(HangDetector, FileKeepsTheNewestHundredInItsOwnDates) {
    // A missing bundle ID is left out of the JSON instead of being written as null, and dates are
    // stored relative to kReferenceDateOffset, so offset + 100.5 becomes 100.5.
    HangDetector::Hang h{"6F1C3A2E-0000-4000-8000-000000000001",
                         7,
                         std::nullopt,
                         "Tool",
                         kReferenceDateOffset + 100.5,
                         kReferenceDateOffset + 103};
    EXPECT_EQ(
        HangDetector::encode({h}),
        R"([{"id":"6F1C3A2E-0000-4000-8000-000000000001","pid":7,"name":"Tool","started":100.5,"ended":103}])");

    // 150 stored hangs read as the first 100; a damaged element is dropped alone.
    std::vector<HangDetector::Hang> many(150, h);
    // Pids 1 to 150 mark the position in the file, so the checks below can tell which end was cut.
    for (std::size_t i = 0; i < many.size(); ++i) many[i].pid = static_cast<std::int32_t>(i + 1);
    auto text = HangDetector::encode(many);
    // Position 1 is just after the opening bracket: the damaged element comes first, and pid 1
    // must still be the first hang read.
    text.insert(1, R"({"id":"X","pid":"nine","name":"Bad","started":1},)");
    Rig rig("hundred");
    fs::create_directories(rig.file.parent_path());
    std::ofstream(rig.file) << text;
    rig.make();
    ASSERT_EQ(rig.detector->recent().size(), 100u);
    EXPECT_EQ(rig.detector->recent().front().pid, 1);
    EXPECT_EQ(rig.detector->recent().front().started, h.started);

    // One more finished hang: the oldest goes, the file holds 100 again, newest first, readable by the user
    // only.
    rig.detector->poll({app(true)}, 5000);
    rig.detector->poll({app(true)}, 5003);
    rig.detector->poll({app(false)}, 5006);
    const auto reread = HangDetector(rig.file).recent();
    ASSERT_EQ(reread.size(), 100u);
    EXPECT_EQ(reread.front().pid, 42);
    EXPECT_EQ(reread.front().bundleID, "org.example.Editor");
    // The new hang takes the front and pids 1 to 99 follow, so pid 100 is the one that went.
    EXPECT_EQ(reread.back().pid, 99);
    EXPECT_EQ(fs::status(rig.file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// A file that is no list of hangs is kept aside before the next finished hang writes a new one.
TEST(HangDetector, ADamagedFileIsKeptAsideNotOverwritten) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::string kept;  // the copy's bytes; empty for a pipe
    };
    const Case cases[] = {
        {"no JSON", [](const fs::path& f) { std::ofstream(f) << "[{\"id\":"; }, "[{\"id\":"},
        {"no array", [](const fs::path& f) { std::ofstream(f) << R"({"hangs":[]})"; }, R"({"hangs":[]})"},
        {"a pipe, which is not waited for",
         [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, ""},
    };
    for (const auto& c : cases) {
        Rig rig("damaged");
        // Clears the whole folder, because the case before left its kept copy there and exactly
        // one copy is expected below.
        fs::remove_all(rig.file.parent_path());
        fs::create_directories(rig.file.parent_path());
        c.make(rig.file);
        // No writer ever opens the pipe, so an ordinary blocking open for reading would hang the
        // test here.
        rig.make();
        EXPECT_TRUE(rig.detector->recent().empty()) << c.what;
        rig.detector->poll({app(true)}, 10);
        rig.detector->poll({app(true)}, 13);
        rig.detector->poll({app(false)}, 16);
        EXPECT_EQ(HangDetector(rig.file).recent().size(), 1u) << c.what;
        std::vector<fs::path> copies;
        for (const auto& e : fs::directory_iterator(rig.file.parent_path()))
            if (e.path().filename().string().starts_with("damaged.json.damaged-")) copies.push_back(e.path());
        ASSERT_EQ(copies.size(), 1u) << c.what;
        // A pipe has no bytes to compare; what must survive is its type.
        if (c.kept.empty()) {
            EXPECT_TRUE(fs::is_fifo(fs::symlink_status(copies[0]))) << c.what;
        } else {
            std::ifstream in(copies[0]);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.kept) << c.what;
        }
    }
}

// A real window under a private X server: it answers, is stopped, hangs, and answers again.
TEST(HangDetector, StoppedWindowHangsUnderXvfb) {
    if (!test::Xvfb::available()) GTEST_SKIP() << "Xvfb is not installed (scripts/setup)";
    test::Xvfb x;
    ASSERT_TRUE(x.ready());
    test::Child window({KORVISTA_PING_WINDOW}, {"DISPLAY=" + x.display()});
    ASSERT_EQ(window.readLine(), "ready");

    auto system = platform::connectX11(x.display());
    ASSERT_TRUE(system);
    auto answering = std::make_unique<test::AnsweredPings>(std::move(system));
    // Taken before the pointer is moved away below; usable only while pings keeps the object.
    test::AnsweredPings& server = *answering;
    const auto pid = window.pid();
    WindowPings pings(std::move(answering), [pid](std::int32_t p) -> std::optional<WindowPings::App> {
        if (p != pid) return std::nullopt;  // our own process and others are no apps
        return WindowPings::App{p, "org.example.Ping", "Ping"};
    });
    Rig rig("xvfb");
    double now = 2000;
    const auto poll = [&] {
        const auto answers = pings.poll();
        rig.detector->poll(answers, now += 3);
        return answers;
    };
    auto first = poll();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].pid, pid);
    // This checks that the optional is empty, which is not the same as the answer false expected
    // from the next poll.
    EXPECT_FALSE(first[0].unresponsive) << "not asked before";
    // Without this wait the next poll could come before the answer and count a miss.
    ASSERT_TRUE(server.answered());
    EXPECT_EQ(poll()[0].unresponsive, false);
    ASSERT_TRUE(server.answered());

    // Stopped once the stop has taken hold, so it answers none of the pings that follow.
    ::kill(pid, SIGSTOP);
    siginfo_t stopped{};
    // kill() can return before the stop takes effect. waitid() with WSTOPPED waits for it, which
    // works because the window is a child of this process.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &stopped, WSTOPPED), 0);
    // Reports on the ping answered before the stop and sends the first one that stays open. The
    // next two polls see the misses, and the second of them opens the hang.
    EXPECT_EQ(poll()[0].unresponsive, false) << "it answered before it stopped";
    EXPECT_EQ(poll()[0].unresponsive, true);
    EXPECT_TRUE(rig.started.empty()) << "one unanswered poll is no hang";
    EXPECT_EQ(poll()[0].unresponsive, true);
    ASSERT_EQ(rig.started.size(), 1u) << "the hang starts at the second unanswered poll";
    EXPECT_EQ(rig.started[0].pid, pid);
    EXPECT_TRUE(rig.detector->current().contains(pid));

    ::kill(pid, SIGCONT);
    ASSERT_TRUE(server.answered()) << "it answers the pings sent while it stood";
    poll();
    ASSERT_EQ(rig.ended.size(), 1u);
    EXPECT_GT(*rig.ended[0].ended, rig.ended[0].started);
    EXPECT_EQ(HangDetector(rig.file).recent(), std::vector{rig.ended[0]});
}

TEST(HangDetector, WithoutADisplayNothingIsAsked) {
    EXPECT_FALSE(platform::connectX11(":4242"));
    WindowPings pings(nullptr, {});
    EXPECT_TRUE(pings.poll().empty());
}

}  // namespace
}  // namespace korvista
