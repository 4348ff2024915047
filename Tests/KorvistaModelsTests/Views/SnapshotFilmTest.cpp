#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Korvista/Models/Window/SnapshotRunnerRules.hpp"
#include "KorvistaCore/Util/Clock.hpp"

using namespace korvista;
namespace R = SnapshotRunnerRules;

namespace {

// A finder that runs for a set time after each start, and may already be running when the film begins.
struct ScriptedFinder {
    double runsFor = 0;
    double endsAt = -1;  // wall time its current run ends
    int starts = 0;
    bool running(double now) const { return now < endsAt; }
    void start(double now) {
        ++starts;
        if (!running(now)) endsAt = now + runsFor;
    }
};

struct Outcome {
    std::vector<long long> frames;
    std::vector<std::pair<std::string, double>> log;  // line, seconds since the film's start
    double resultAt = -1;                             // seconds since the start
    double seconds = 0;                               // the whole film
    int starts = 0;
};

// Drives the film as the runner does: each step's log, finder start and frame, then its wait; a frame costs
// `captureCost` seconds.
Outcome shoot(double lead, ScriptedFinder finder, ManualClock& clock, double captureCost = 0) {
    const double start = clock.now();
    R::Film film(lead, start);
    Outcome out;
    for (int guard = 0; guard < 100000; ++guard) {
        const auto step = film.next(clock.now(), finder.running(clock.now()));
        if (step.log) {
            out.log.emplace_back(*step.log, clock.now() - start);
            if (step.log->starts_with("film: result")) out.resultAt = clock.now() - start;
        }
        if (step.startFinder) finder.start(clock.now());
        if (step.frame) {
            out.frames.push_back(*step.frame);
            clock.advance(captureCost);
        }
        if (step.done) break;
        clock.advance(step.wait);
    }
    out.seconds = clock.now() - start;
    out.starts = finder.starts;
    return out;
}

int frameOf(const std::string& line) {
    return std::stoi(line.substr(line.rfind(' ') + 1));
}

void expectNoGaps(const std::vector<long long>& frames) {
    for (std::size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i], static_cast<long long>(i));
}

}  // namespace

TEST(SnapshotFilm, LeadRunAndAfterglow) {
    struct Case {
        const char* name;
        double lead;
        double runsFor;
        double captureCost;
        int minStart, maxStart;  // the frame the run starts at
    };
    const Case cases[] = {
        {"no lead", 0, 1.0, 0, 0, 0},
        {"negative lead", -2, 1.0, 0, 0, 0},
        {"default lead", R::filmLead(std::nullopt), 3.0, 0, 59, 60},
        {"default lead, slow captures", R::filmLead(std::nullopt), 3.0, 0.03, 40, 44},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        ScriptedFinder finder;
        finder.runsFor = c.runsFor;
        const auto out = shoot(c.lead, finder, clock, c.captureCost);
        ASSERT_EQ(out.log.size(), 2u);
        EXPECT_TRUE(out.log[0].first.starts_with("film: run starts at frame "));
        const int startFrame = frameOf(out.log[0].first);
        EXPECT_GE(startFrame, c.minStart);
        EXPECT_LE(startFrame, c.maxStart);
        EXPECT_EQ(out.starts, 1);
        // Frames while the finder runs, then about five seconds more after its result.
        const int resultFrame = frameOf(out.log[1].first);
        EXPECT_GT(resultFrame, startFrame + 5);
        EXPECT_NEAR(out.seconds - out.resultAt, 5, 0.1);
        expectNoGaps(out.frames);
        EXPECT_NEAR(static_cast<double>(out.frames.size()) - resultFrame,
                    5 / (R::Film::frameWait + c.captureCost), 1);
    }
}

TEST(SnapshotFilm, AFinderThatIsNotRunningAfterItsStartGivesItsResultAtOnce) {
    ManualClock clock;
    ScriptedFinder finder;  // fails at once: never running
    const auto out = shoot(1, finder, clock);
    ASSERT_EQ(out.log.size(), 2u);
    EXPECT_EQ(frameOf(out.log[0].first), frameOf(out.log[1].first));
    EXPECT_EQ(frameOf(out.log[0].first), 15);
    EXPECT_NEAR(out.resultAt, 1.2, 0.07);  // after the 0.2-s wait that follows the start
    EXPECT_NEAR(out.seconds - out.resultAt, 5, 0.07);
    EXPECT_NEAR(static_cast<double>(out.frames.size()), 15 + 75, 1);
}

TEST(SnapshotFilm, ARunAlreadyUnderWayIsFollowedNotStartedAgain) {
    ManualClock clock;
    ScriptedFinder finder;
    finder.endsAt = clock.now() + 3;  // started by someone else before the film
    finder.runsFor = 100;
    const auto out = shoot(1, finder, clock);
    EXPECT_EQ(out.starts, 0);
    ASSERT_EQ(out.log.size(), 2u);
    EXPECT_NEAR(out.resultAt, 3, 0.07);
    EXPECT_NEAR(frameOf(out.log[1].first), 3 * 15 - 3, 1);  // the 0.2-s start wait films nothing
}

TEST(SnapshotFilm, FramesAndLead) {
    EXPECT_EQ(R::framePath("/out", 0), "/out/frame-00000.png");
    EXPECT_EQ(R::framePath("/out", 99999), "/out/frame-99999.png");
    EXPECT_EQ(R::framePath("/out", 100000), "/out/frame-100000.png");
    EXPECT_EQ(R::filmLead(std::nullopt), 4);
    EXPECT_EQ(R::filmLead(std::string("abc")), 4);
    EXPECT_EQ(R::filmLead(std::string(" 1")), 4);
    EXPECT_EQ(R::filmLead(std::string("0")), 0);
    EXPECT_EQ(R::filmLead(std::string("1.5")), 1.5);

    // After its last frame the film asks for nothing more.
    R::Film film(0, 0);
    film.next(0, false);
    film.next(0.2, false);
    EXPECT_EQ(film.phase(), R::Film::Phase::afterglow);
    const auto end = film.next(10, false);
    EXPECT_TRUE(end.done);
    EXPECT_FALSE(end.frame);
    EXPECT_TRUE(film.next(11, true).done);
}
