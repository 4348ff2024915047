/*
 * Feeds made-up snapshots one by one to a detector that joins slow samples into an episode, and
 * checks when the episode ends, whether it is long enough to be returned, and which causes, apps
 * and severity it carries. A finished moment comes back from observe, when a later snapshot ends
 * the episode, or from close, when the input is over. The detector keeps its last sample time and
 * the open episode between calls, so the order and spacing of the dates matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "KorvistaCore/Events/SlowMomentDetector.hpp"

namespace korvista {
namespace {

using Kind = SlowMoment::Kind;
using Severity = SlowMoment::Severity;

TEST(SlowMomentTexts, LengthsTitlesAndApps) {
    // The length is rounded to whole seconds, at least 1, before its form is chosen: 59.4 gives 59
    // s, but 59.5 becomes 60 and so 1 min. From 600 on the seconds are cut off, so 659 is still
    // 10m.
    const std::pair<double, const char*> lengths[] = {
        {-5, "1 s"},        {0, "1 s"},          {1.49, "1 s"}, {59.4, "59 s"}, {59.5, "1 min"},
        {90, "1 min 30 s"}, {599, "9 min 59 s"}, {600, "10m"},  {659, "10m"},   {3725, "1h 2m"}};
    for (const auto& [s, text] : lengths) EXPECT_EQ(SlowMoment::lengthText(s), text) << s;
    EXPECT_EQ(label(Severity::noticeable), "Noticeable");
    EXPECT_EQ(label(Severity::bad), "Slow");
    EXPECT_EQ(label(Severity::severe), "Very slow");

    using C = SlowMoment::Cause;
    // The initialisers are kind, seconds, peak, apps and, for heat, the signals. The unit of the
    // peak depends on the kind: bytes per second for swap, percent for cpu.
    EXPECT_EQ(title(C{Kind::memory, 1, 0, {}}), "Memory ran out (pressure critical)");
    EXPECT_EQ(title(C{Kind::swap, 1, 25'300'000, {}}), "Heavy swapping to disk, up to 25.3 MB/s");
    EXPECT_EQ(title(C{Kind::cpu, 1, 97.2, {}}), "Processor at up to 97%");
    EXPECT_EQ(title(C{Kind::gpu, 1, 99.6, {}}), "Graphics at up to 100%");
    using Signal = platform::ThermalSignal;
    // For heat the peak is a level: 3 reads "Too hot" and 2 reads "Hot".
    EXPECT_EQ(title(C{Kind::thermal, 1, 3, {}, {{Signal::Kind::criticalTrip, "acpitz"}}}),
              "Too hot: acpitz past its critical trip point");
    EXPECT_EQ(title(C{Kind::thermal, 1, 2, {}, {{Signal::Kind::idleInjection, "intel_powerclamp"}}}),
              "Hot: idle injection (intel_powerclamp)");
    EXPECT_EQ(title(C{Kind::thermal, 1, 2, {}, {}}), "Hot") << "a row stored before the signs were kept";
    EXPECT_EQ(title(C{Kind::thermal, 1, 2, {}, {{Signal::Kind::criticalAlarm, "nvme"}}}),
              "Hot: a drive (nvme)");
    // An app is named only when it is the sole one listed; none or two give the general wording.
    EXPECT_EQ(title(C{Kind::hang, 1, 12, {{"a", "Editor", 12}}}), "Editor stopped responding");
    EXPECT_EQ(title(C{Kind::hang, 1, 12, {}}), "Apps stopped responding");
    EXPECT_EQ(title(C{Kind::hang, 1, 12, {{"a", "A", 1}, {"b", "B", 2}}}), "Apps stopped responding");
    EXPECT_EQ(title(C{Kind::disk, 1, std::nan(""), {}}), "Disk busy, up to 0 B/s")
        << "a non-finite peak is 0";

    // An app's value is read by the kind of its cause: percent for cpu, bytes for disk, memory and
    // swap, seconds for hang, where 42 is less than a minute and reads 0m. Negative and infinite
    // byte counts become 0.
    EXPECT_EQ(appsLine(C{Kind::cpu, 1, 0, {{"a", "Editor", 63.4}, {"b", "Browser", 12}}}),
              "Editor 63%, Browser 12%");
    EXPECT_EQ(appsLine(C{Kind::disk, 1, 0, {{"a", "Backup", 2'350'000'000}}}), "Backup 2.35 GB");
    EXPECT_EQ(appsLine(C{Kind::memory, 1, 0, {{"a", "A", -5}}}), "A 0 B");
    EXPECT_EQ(appsLine(C{Kind::hang, 1, 0, {{"a", "A", 42}}}), "A 0m");
    EXPECT_EQ(appsLine(C{Kind::swap, 1, 0, {{"a", "A", std::numeric_limits<double>::infinity()}}}), "A 0 B");
    EXPECT_EQ(appsLine(C{Kind::cpu, 1, 0, {}}), "");
}

// The date is the end of the interval, so a snapshot covers date - interval to date.
SystemSnapshot snap(double date, double interval, double cpu = 0) {
    SystemSnapshot s;
    s.date = date;
    s.interval = interval;
    s.cpu.user = cpu;
    s.cpu.system = 0;
    return s;
}

AppGroup app(const std::string& id, double cpu) {
    AppGroup g;
    g.id = id;
    g.name = id;
    g.cpuPercent = cpu;
    return g;
}

TEST(SlowMomentDetector, EpisodeBoundaries) {
    {
        SlowMomentDetector d;
        // The interval of 0 is what keeps 99 % load from opening an episode, not being first: in
        // run below the first snapshot has an interval of 2 and counts.
        EXPECT_FALSE(d.observe(snap(100, 0, 99)));
        EXPECT_EQ(d.lastSample, 100);
        EXPECT_FALSE(d.episode) << "the first snapshot only sets lastSample";
    }
    const auto run = [](int slowSamples) {
        SlowMomentDetector d;
        // The first sample covers 1000 to 1002, so ten samples reach 1020 and last 20 s, while
        // nine last 18 s and are dropped.
        for (int i = 1; i <= slowSamples; ++i) d.observe(snap(1000 + 2 * i, 2, 95));
        return d.close();
    };
    ASSERT_TRUE(run(10)) << "ten samples of 2 s make exactly 20 s";
    EXPECT_EQ(run(10)->duration(), 20);
    EXPECT_FALSE(run(9));

    // Dips: 10 s later stays open, 10.5 s later closes.
    for (const auto& [quietAt, closes] : {std::pair{10.0, false}, std::pair{10.5, true}}) {
        SlowMomentDetector d;
        // Slow from 0 to 24, which is long enough for the moment to be returned once it closes.
        for (int i = 1; i <= 12; ++i) d.observe(snap(2 * i, 2, 95));
        const auto m = d.observe(snap(24 + quietAt, quietAt, 0));
        EXPECT_EQ(m.has_value(), closes) << quietAt;
        EXPECT_EQ(d.episode.has_value(), !closes) << quietAt;
    }
    // Intervals and pauses: 120 s is evaluated and keeps the episode; 120.5 s closes it first.
    for (const auto& [gap, closes] : {std::pair{120.0, false}, std::pair{120.5, true}}) {
        SlowMomentDetector d;
        for (int i = 1; i <= 12; ++i) d.observe(snap(2 * i, 2, 95));
        EXPECT_EQ(d.observe(snap(24 + gap, gap, 95)).has_value(), closes) << gap;
        // Here the gap shows only in the dates: the interval stays at 2 while the snapshot comes
        // 120 or 120.5 s after the last one.
        SlowMomentDetector p;
        for (int i = 1; i <= 12; ++i) p.observe(snap(2 * i, 2, 95));
        const auto m = p.observe(snap(24 + gap, 2, 95));
        EXPECT_EQ(m.has_value(), closes) << "pause " << gap;
        if (closes) {
            // The start is 24 + 120.5 - 2 = 142.5, so the pause does not count as slow time.
            EXPECT_EQ(p.episode->start, 24 + gap - 2) << "the slow snapshot after the pause opens anew";
        }
    }
    // A clock stepped back ends the episode like a gap, without a negative length.
    SlowMomentDetector back;
    for (int i = 1; i <= 12; ++i) back.observe(snap(1000 + 2 * i, 2, 95));
    const auto stepped = back.observe(snap(500, 2, 95));
    ASSERT_TRUE(stepped);
    EXPECT_GT(stepped->duration(), 0);
    // The snapshot that ended the old episode is slow itself and opens the next one at 500 - 2.
    EXPECT_EQ(back.episode->start, 498);

    SlowMomentDetector idle;
    EXPECT_FALSE(idle.close());
    EXPECT_FALSE(idle.lastSample);
}

TEST(SlowMomentDetector, CausesCulpritsAndSeverity) {
    // Processor for 12 s and graphics for 9 s in 20 s: only the processor counts.
    SlowMomentDetector d;
    // Both loads are on in sample 12, so no sample is quiet and the episode runs the full 20 s.
    for (int i = 1; i <= 20; ++i) {
        auto s = snap(i, 1, i <= 12 ? 95 : 0);
        GPUStats g;
        g.utilization = i >= 12 ? 99 : 0;
        s.gpu = g;
        s.apps = {app("/apps/e.desktop", 9.9), app("/apps/b.desktop", 20)};
        d.observe(s, {});
    }
    auto m = d.close();
    ASSERT_TRUE(m);
    ASSERT_EQ(m->causes.size(), 1u);
    EXPECT_EQ(m->causes[0].kind, Kind::cpu);
    EXPECT_EQ(m->causes[0].seconds, 12);
    ASSERT_EQ(m->causes[0].apps.size(), 1u) << "9.9 % on average is not reported";
    EXPECT_EQ(m->causes[0].apps[0].appID, "/apps/b.desktop");
    EXPECT_EQ(m->severity, Severity::noticeable);

    // Nothing held for 10 s in 25 s: no moment.
    SlowMomentDetector none;
    // This gives 8 s of processor, 9 s of disk and 8 s of swap. The episode is long enough as a
    // whole, yet it has no cause to report.
    for (int i = 1; i <= 25; ++i) {
        auto s = snap(i, 1);
        if (i % 3 == 0)
            s.cpu.user = 95;
        else if (i % 3 == 1)
            s.disk.readRate = 6e8;
        else
            s.memory.swapOutRate = 2e7;
        none.observe(s);
    }
    EXPECT_FALSE(none.close());

    // Memory for 10 s and processor for 15 s tie at 30: memory first, and two heavy kinds make it severe.
    SlowMomentDetector tie;
    // Memory is critical in samples 11 to 20 and the processor busy in 1 to 15, so causes are not
    // ordered by time alone: memory leads with fewer seconds.
    for (int i = 1; i <= 20; ++i) {
        auto s = snap(i, 1, i <= 15 ? 95 : 0);
        if (i > 10) s.memory.pressure = MemoryPressure::critical;
        tie.observe(s);
    }
    m = tie.close();
    ASSERT_TRUE(m);
    ASSERT_EQ(m->causes.size(), 2u);
    EXPECT_EQ(m->causes[0].kind, Kind::memory);
    EXPECT_EQ(m->causes[1].kind, Kind::cpu);
    EXPECT_EQ(m->severity, Severity::severe);

    // An app hanging in six slow samples of 2 s: 12 s, peak 12, severe.
    SlowMomentDetector hang;
    // The processor stays busy for all 24 s, so the hang is not the only cause and is looked up by
    // its kind below.
    for (int i = 1; i <= 12; ++i)
        hang.observe(snap(2 * i, 2, 95), i <= 6 ? std::vector<SlowMomentDetector::Hanging>{{"org.x", "X"}}
                                                : std::vector<SlowMomentDetector::Hanging>{});
    m = hang.close();
    ASSERT_TRUE(m);
    const auto h =
        std::find_if(m->causes.begin(), m->causes.end(), [](const auto& c) { return c.kind == Kind::hang; });
    ASSERT_NE(h, m->causes.end());
    EXPECT_EQ(h->peak, 12);
    EXPECT_EQ(h->apps.at(0).value, 12);
    EXPECT_EQ(m->severity, Severity::severe);

    // A drive at its alarm while apps are busy: the drive is the cause, the apps are not to blame.
    using Signal = platform::ThermalSignal;
    for (const bool processorHot : {false, true}) {
        SlowMomentDetector heat;
        for (int i = 1; i <= 20; ++i) {
            auto s = snap(i, 1);
            s.thermal = ThermalLevel::serious;
            s.thermalSignals = {{Signal::Kind::criticalAlarm, "nvme"}};
            // With a sign of processor heat beside the drive's, the busy app is listed again.
            if (processorHot) s.thermalSignals.push_back({Signal::Kind::passiveTrip, "TCPU"});
            s.apps = {app("/apps/b.desktop", 60)};
            heat.observe(s);
        }
        m = heat.close();
        ASSERT_TRUE(m);
        ASSERT_EQ(m->causes.size(), 1u);
        EXPECT_EQ(m->causes[0].apps.size(), processorHot ? 1u : 0u) << processorHot;
        if (!processorHot) {
            EXPECT_EQ(title(m->causes[0]), "Hot: a drive (nvme)");
        }
    }

    // The severity matrix.
    using C = SlowMoment::Cause;
    // The last argument is the length of the moment in seconds. One processor cause goes from
    // noticeable at 30 s to bad at 60 s, and swap beside it makes that severe.
    EXPECT_EQ(SlowMomentDetector::severity({C{Kind::cpu, 30, 95, {}}}, 30), Severity::noticeable);
    EXPECT_EQ(SlowMomentDetector::severity({C{Kind::cpu, 60, 99, {}}}, 60), Severity::bad);
    EXPECT_EQ(SlowMomentDetector::severity({C{Kind::cpu, 60, 99, {}}, C{Kind::swap, 60, 2e7, {}}}, 60),
              Severity::severe);
    EXPECT_EQ(SlowMomentDetector::severity({C{Kind::gpu, 300, 99, {}}}, 300), Severity::bad);
    EXPECT_EQ(SlowMomentDetector::severity({C{Kind::gpu, 30, 99, {}}, C{Kind::disk, 30, 1e9, {}}}, 30),
              Severity::noticeable);
    // Heat, hangs and memory are bad or severe at 30 s already, where processor load alone is only
    // noticeable.
    EXPECT_EQ(SlowMomentDetector::severity({C{Kind::thermal, 30, 3, {}}}, 30), Severity::severe);
    EXPECT_EQ(SlowMomentDetector::severity({C{Kind::thermal, 30, 2, {}}}, 30), Severity::bad);
    EXPECT_EQ(SlowMomentDetector::severity({C{Kind::hang, 30, 9, {}}}, 30), Severity::bad);
    EXPECT_EQ(SlowMomentDetector::severity({C{Kind::memory, 30, 0, {}}}, 30), Severity::severe);
}

}  // namespace
}  // namespace korvista
