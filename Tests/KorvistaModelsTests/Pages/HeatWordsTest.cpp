// One captured tree, one story: the Temperatures card, the diagnosis and the slow moments name the same sign
// of heat, and none of them claims a slowdown that no signal shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "Korvista/Models/Power/SensorRules.hpp"
#include "KorvistaCore/Diagnosis/Diagnosis.hpp"
#include "KorvistaCore/Events/SlowMomentDetector.hpp"
#include "Platform/Sensors/Thermal.hpp"
#include "Support/PowerFixtures.hpp"
#include "Support/TempTree.hpp"

using namespace korvista;

namespace {

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

struct HeatTexts {
    std::string card;
    std::string diagnosis;
    std::string slowMoment;  // empty when the reading is not slow
};

HeatTexts textsOf(const platform::ThermalReading& reading) {
    SystemSnapshot s;
    s.thermal = reading.level;
    s.thermalSignals = reading.signs;
    s.thermalThrottled = reading.throttled;
    s.interval = 10;
    HeatTexts out;
    out.card = SensorRules::thermalLine(s.thermal, s.thermalSignals);
    for (const auto& f : Diagnostician::diagnose(DiagnosisInput(s, {}, {}, false)).findings) {
        out.diagnosis += f.title + "\n" + f.detail + "\n";
        for (const auto& e : f.evidence) out.diagnosis += e + "\n";
    }
    // The same reading held for half a minute.
    SlowMomentDetector detector;
    for (int i = 0; i < 4; ++i) {
        s.date = 1'000 + 10.0 * i;
        detector.observe(s);
    }
    if (const auto moment = detector.close())
        for (const auto& cause : moment->causes) out.slowMoment += title(cause) + "\n";
    return out;
}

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
    const std::vector<const char*> slowdown{"reducing performance", "slows", "slowed", "throttl",
                                            "holding the cpu"};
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
        test::TempTree tree;
        test::copyPowerFixture(tree, t.fixture);
        platform::ThermalReader reader(tree.root());
        ASSERT_TRUE(reader.read()) << t.what;
        for (const auto& [file, value] : t.changes) tree.file(file, std::string(value) + "\n");
        const auto reading = reader.read();
        ASSERT_TRUE(reading) << t.what;
        const auto texts = textsOf(*reading);
        const bool hot = level(reading->level) >= level(platform::ThermalLevel::serious);
        EXPECT_EQ(texts.slowMoment.empty(), !hot) << t.what << ": only heat that acts is a slow moment";
        for (const auto& [surface, text] :
             {std::pair{"card", texts.card}, std::pair{"diagnosis", texts.diagnosis},
              std::pair{"slow moment", texts.slowMoment}}) {
            if (text.empty()) continue;
            EXPECT_NE(lowered(text).find(t.named), std::string::npos)
                << t.what << ", " << surface << ": " << text;
            for (const char* word : t.never)
                EXPECT_EQ(lowered(text).find(word), std::string::npos)
                    << t.what << ", " << surface << " says \"" << word << "\": " << text;
        }
    }
}

}  // namespace
