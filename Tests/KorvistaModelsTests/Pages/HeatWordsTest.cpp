// One captured tree, one story: the Temperatures card, the diagnosis and the slow moments name the same sign
// of heat, and none of them claims a slowdown that no signal shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Korvista/Models/App/WidgetSnapshotBuilder.hpp"
#include "Korvista/Models/History/HistoryRules.hpp"
#include "Korvista/Models/Overview/MetricPageRules.hpp"
#include "Korvista/Models/Overview/OverviewRules.hpp"
#include "Korvista/Models/Power/SensorRules.hpp"
#include "KorvistaCore/Alerts/AlertEngine.hpp"
#include "KorvistaCore/Diagnosis/Diagnosis.hpp"
#include "KorvistaCore/Events/SlowMomentDetector.hpp"
#include "KorvistaCore/Format/ThermalText.hpp"
#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/Sampling/SMCClient.hpp"
#include "KorvistaCore/Sampling/SensorSampler.hpp"
#include "KorvistaCore/Sampling/SystemSampler.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Platform/Sensors/AppleSmc.hpp"
#include "Platform/Sensors/Hwmon.hpp"
#include "Platform/Sensors/Thermal.hpp"
#include "Support/PowerFixtures.hpp"
#include "Support/TempTree.hpp"
#include "Support/TestEnv.hpp"

using namespace korvista;

namespace {

// Takes its argument by value, so the caller's text stays as it was for the failure message. The
// lambda takes an unsigned char because std::tolower is undefined for negative values, which the
// bytes of "°" or "…" can be where char is signed.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// What one thermal reading makes the three surfaces say. Findings and causes are joined into one
// string per surface, so a single search covers titles, details and evidence alike.
struct HeatTexts {
    std::string card;
    std::string diagnosis;
    std::string slowMoment;  // empty when the reading is not slow
};

// Builds a snapshot from the reading alone and passes it through the three rule sets. The card and
// the diagnosis need one snapshot; the slow moment needs several over time, so it comes last and
// reuses s with new dates.
HeatTexts textsOf(const platform::ThermalReading& reading) {
    SystemSnapshot s;
    s.thermal = reading.level;
    s.thermalSignals = reading.signs;
    s.thermalThrottled = reading.throttled;
    // Matches the ten-second steps of the loop below, so the snapshots follow one another without
    // a gap.
    s.interval = 10;
    HeatTexts out;
    out.card = SensorRules::thermalLine(s.thermal, s.thermalSignals);
    for (const auto& f : Diagnostician::diagnose(DiagnosisInput(s, {}, {}, false)).findings) {
        // The line breaks keep a searched phrase from matching across the end of one part and the
        // start of the next.
        out.diagnosis += f.title + "\n" + f.detail + "\n";
        for (const auto& e : f.evidence) out.diagnosis += e + "\n";
    }
    // The same reading held for half a minute.
    SlowMomentDetector detector;
    // Four observations dated 1000, 1010, 1020 and 1030, so thirty seconds lie between the first
    // and the last.
    for (int i = 0; i < 4; ++i) {
        s.date = 1'000 + 10.0 * i;
        detector.observe(s);
    }
    // close() ends a moment that is still open and hands it over. If the detector found none, the
    // optional is empty and slowMoment stays empty, which the test reads as "not slow".
    if (const auto moment = detector.close())
        for (const auto& cause : moment->causes) out.slowMoment += title(cause) + "\n";
    return out;
}

// Takes each tree through two readings, turns the second into texts, and checks both directions:
// the sign that applies is named, and words belonging to other signs are absent.
TEST(HeatWords, EachCapturedTreeTellsOneStory) {
    constexpr const char* kPackageCount =
        "/sys/devices/system/cpu/cpu2/thermal_throttle/package_throttle_count";
    struct Tree {
        const char* what;
        const char* fixture;
        std::vector<std::pair<const char*, const char*>> changes;  // written between two readings
        const char* named;                                         // every text says it
        std::vector<const char*> never;                            // no text says it
    };
    // Written in lower case because the search runs on lowered text. "throttl" is a stem, so it
    // covers throttle, throttled and throttling at once.
    const std::vector<const char*> slowdown{"reducing performance", "slows", "slowed", "throttl",
                                            "holding the cpu"};
    // The forbidden words differ per tree because one sign's proper word is another's false claim:
    // "throttle count rose" must appear when the count went up, while a drive's alarm may not
    // mention throttling at all.
    const Tree trees[] = {
        {"warm", "thermal-warm", {}, "not slowing anything down yet", slowdown},
        {"past the passive trip",
         "thermal-hot",
         {},
         "past its passive trip point",
         {"throttle", "idle", "alarm"}},
        {"throttle count rose",
         "thermal-warm",
         {{kPackageCount, "18"}},
         "throttle count rose",
         {"idle", "alarm", "reducing performance"}},
        {"drive alarm",
         "thermal-warm",
         {{"/sys/class/hwmon/hwmon2/temp1_crit_alarm", "1"}},
         "a drive (nvme)",
         {"slows itself", "linux slows", "lowers the processor", "throttl", "holding the cpu"}},
        {"idle injection",
         "thermal-warm",
         {{"/sys/class/thermal/cooling_device1/cur_state", "25"}},
         "idle",
         {"throttled by heat", "throttle count", "slowed itself"}},
    };
    for (const auto& t : trees) {
        // A fresh copy for each case, so a count or an alarm written for one tree can't show up in
        // the next.
        test::TempTree tree;
        test::copyPowerFixture(tree, t.fixture);
        platform::ThermalReader reader(tree.root());
        // The first reading gives the reader its starting values. A risen throttle count can be
        // told only against an earlier one, so the same reader must do both readings and the
        // changes must be written in between.
        ASSERT_TRUE(reader.read()) << t.what;
        for (const auto& [file, value] : t.changes) tree.file(file, std::string(value) + "\n");
        const auto reading = reader.read();
        ASSERT_TRUE(reading) << t.what;
        const auto texts = textsOf(*reading);
        // A drive at its own alarm is a slow moment too, told as the drive's.
        const auto heat = thermaltext::heat(reading->level, reading->signs);
        // Uses the heat that the texts speak of, not reading->level alone, since a drive's alarm
        // need not raise the computer's own level. No heat at all gives false.
        const bool hot = heat && level(*heat) >= level(platform::ThermalLevel::serious);
        // Works both ways: a hot tree without a slow moment fails, and so does a slow moment for a
        // tree that is merely warm.
        EXPECT_EQ(texts.slowMoment.empty(), !hot) << t.what << ": only heat that acts is a slow moment";
        for (const auto& [surface, text] :
             {std::pair{"card", texts.card}, std::pair{"diagnosis", texts.diagnosis},
              std::pair{"slow moment", texts.slowMoment}}) {
            // The slow moment is empty for the warm tree, as the check above demands, and then has
            // no words to search.
            if (text.empty()) continue;
            // The table's phrases have to be in lower case, "a drive (nvme)" included, or they
            // could not be found in the lowered text.
            EXPECT_NE(lowered(text).find(t.named), std::string::npos)
                << t.what << ", " << surface << ": " << text;
            for (const char* word : t.never)
                EXPECT_EQ(lowered(text).find(word), std::string::npos)
                    << t.what << ", " << surface << " says \"" << word << "\": " << text;
        }
    }
}

// The sensors and the signs of heat of a captured tree, read as the application's sampler reads them.
SystemSnapshot sampled(const char* fixture) {
    // Must be declared before sensors, which is built on *monitors: locals are destroyed in
    // reverse order, so the source outlives its user.
    auto monitors = platform::makeLinuxHwmonSource(test::powerRoot(fixture));
    SensorSampler sensors(
        *monitors,
        std::make_unique<SMCClient>(platform::makeLinuxAppleSmcConnection(test::powerRoot(fixture))),
        Clock::system(), false);
    platform::ThermalReader thermal(test::powerRoot(fixture));
    SystemSampler::Readers readers;
    // Both lambdas capture locals by reference. That holds because the sampler is a temporary that
    // takes its one sample before this function returns, and the snapshot is returned by value.
    readers.sensors = [&sensors] { return sensors.sample(); };
    readers.thermalState = [&thermal] { return thermal.read(); };
    SystemSampler::Environment env;
    env.readers = readers;
    auto s = SystemSampler(env).sample();
    // Replaces the sampler's own time with a fixed one, so the history check below does not depend
    // on when the test runs.
    s.date = 1'700'000'060;
    s.interval = 60;  // a whole minute
    return s;
}

// The minute as History keeps it: its stored level and the Conditions band's words.
std::string historyHeat(const SystemSnapshot& s) {
    // The clock stands at the snapshot's date, which is also the end of the twelve hours asked for
    // below, so the recorded minute lies inside the range.
    ManualClock clock(s.date);
    HistoryStore store(std::filesystem::path(test::homeDir()) / "heat-history.sqlite", clock);
    store.writer().record(s);
    // Comes before the read, so that the recorded minute is in the store when the series is
    // fetched.
    store.flush();
    const auto points = store.reader().systemSeries(HistoryStore::Range::hours12, s.date);
    std::string out;
    // Each point's label ends in "; ", so the expected "Normal; " matches a stored level and not a
    // word of the band's summary.
    for (const auto& p : points) out += label(p.thermal) + "; ";
    return out + HistoryRules::Conditions::heatSummary(points);
}

// A drive at its critical alarm while every zone and the processor are at 45 °C: the computer is not hot
// where its state is shown or kept, and the drive's alarm is still told, as the drive's.
TEST(HeatWords, ADrivesAlarmIsNotTheComputersHeat) {
    const auto s = sampled("thermal-drive-hot");
    // These two asserts keep the test from passing on nothing: without a processor temperature or
    // a sign of heat, the absence of "hot" would prove little.
    ASSERT_TRUE(s.sensors.cpuTemperature);
    ASSERT_FALSE(s.thermalSignals.empty());
    LiveHistory h;
    // One place that speaks of the computer as a whole. The text comes from a function, so each
    // place can gather it in its own way and the loop below treats them alike.
    struct Place {
        const char* what;
        std::function<std::string()> says;
        const char* named;  // what it says of the computer
    };
    const Place computer[] = {
        {"Overview's Temperatures tile",
         [&] {
             std::string out;
             for (const auto& t : OverviewRules::tiles({OverviewCard::temperature}, {&s, &h, {}, {}}))
                 out += t.bigNumber + " " + t.trailing;
             return out;
         },
         "45 °C Normal"},
        {"CPU card",
         [&] {
             std::string out;
             // Picks the one row by its label. If the card had no such row, out would stay empty
             // and the search for "Normal" would fail.
             for (const auto& row : MetricPageRules::figuresCard(Metric::cpu, s, h, "").rows)
                 if (row.label == "Thermal state") out += row.value;
             return out;
         },
         "Normal"},
        {"Temperature widget",
         [&] {
             const auto w = makeWidgetSnapshot(s);
             // Without a temperature the text is empty, which fails the search for "45 °C" instead
             // of dereferencing an empty optional.
             return w.temperature ? w.temperature->text + " " + w.temperature->detail.value_or("") : "";
         },
         "45 °C"},
        {"History's heat record", [&] { return historyHeat(s); }, "Normal; "},
    };
    for (const auto& place : computer) {
        const auto text = place.says();
        EXPECT_NE(text.find(place.named), std::string::npos) << place.what << ": " << text;
        // Searched in lowered text, so a level label such as "Hot" is caught as well.
        EXPECT_EQ(lowered(text).find("hot"), std::string::npos) << place.what << ": " << text;
    }

    std::string findings;
    for (const auto& f : Diagnostician::diagnose(DiagnosisInput(s, {}, {}, false)).findings)
        findings += f.title + "\n";
    // A new engine sees a single snapshot, so the drive's alert has to come with the first
    // evaluation and not after a wait.
    AlertEngine engine;
    std::string alerts;
    for (const auto& a : engine.evaluate(s)) alerts += a.title + "\n";
    const std::pair<const char*, std::string> drive[] = {
        {"Temperatures card", SensorRules::thermalLine(s.thermal, s.thermalSignals)},
        {"diagnosis", findings},
        {"alert", alerts},
    };
    for (const auto& [what, said] : drive) {
        const auto text = lowered(said);
        EXPECT_NE(text.find("a drive (nvme)"), std::string::npos) << what << ": " << said;
        // A sentence with the computer as its subject would blame the whole machine for the
        // drive's heat.
        EXPECT_EQ(text.find("computer is"), std::string::npos) << what << ": " << said;
    }
}

}  // namespace
