// The battery, sensor and chip power readers as the system sampler runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "KorvistaCore/Alerts/AlertEngine.hpp"
#include "KorvistaCore/Diagnosis/Diagnosis.hpp"
#include "KorvistaCore/Sampling/BatterySampler.hpp"
#include "KorvistaCore/Sampling/IOReportSampler.hpp"
#include "KorvistaCore/Sampling/SMCClient.hpp"
#include "KorvistaCore/Sampling/SensorSampler.hpp"
#include "KorvistaCore/Sampling/SystemSampler.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Platform/Power/Battery.hpp"
#include "Platform/Sensors/AppleSmc.hpp"
#include "Platform/Sensors/Hwmon.hpp"
#include "Platform/Sensors/Thermal.hpp"
#include "Support/PowerFixtures.hpp"
#include "Support/TestEnv.hpp"

using namespace korvista;
using korvista::test::powerRoot;

namespace {

// The power readers over captured trees, the other readers of this machine left out.
struct PowerRig {
    // The samplers are given references to these two sources while ownership stays here, so the
    // rig has to outlive its readers and their copies.
    std::unique_ptr<platform::BatterySource> batteries;
    std::unique_ptr<platform::HwmonSource> monitors;
    SystemSampler::Readers readers;

    PowerRig(const char* batteryTree, const char* sensorTree) {
        batteries = platform::makeLinuxBatterySource(powerRoot(batteryTree));
        monitors = platform::makeLinuxHwmonSource(powerRoot(sensorTree));
        auto battery =
            std::make_shared<BatterySampler>(*batteries, Clock::system(), test::homeDir() + "/no-tool");
        // Each closure shares ownership of its sampler, so the sampler lives on after the
        // constructor returns, and copies of the readers work on the same instance and its
        // baselines.
        readers.battery = [battery] { return battery->sample(); };
        // One sampler serves both sensor readers, so the headline figures and the full list come
        // from the same instance.
        auto sensors = std::make_shared<SensorSampler>(
            *monitors,
            std::make_unique<SMCClient>(platform::makeLinuxAppleSmcConnection(powerRoot(sensorTree))),
            Clock::system(), false);
        readers.sensors = [sensors] { return sensors->sample(); };
        readers.allSensors = [sensors] { return sensors->allSensors(); };
        auto chip = std::make_shared<IOReportSampler>(
            platform::makeLinuxChipReportSource(powerRoot(sensorTree)), CoreTopology{}, Clock::system());
        readers.chip = [chip] { return chip->sample(); };
        auto thermal = std::make_shared<platform::ThermalReader>(powerRoot(sensorTree));
        readers.thermalState = [thermal] { return thermal->read(); };
    }

    // Every call builds a new system sampler over a copy of the same readers, so the snapshot is
    // that sampler's first reading. The sensor list is requested before sampling so that the
    // snapshot can carry it.
    SystemSnapshot sample() {
        SystemSampler::Environment env;
        env.readers = readers;
        SystemSampler sampler(env);
        sampler.setWantsSensorList(true);
        return sampler.sample();
    }
};

}  // namespace

TEST(PowerReadersWiring, ThisMachinesSamplerHasThePowerReaders) {
    // Only checks that each reader is set, without calling any of them.
    const auto readers = SystemSampler::machineReaders();
    EXPECT_TRUE(readers.battery);
    EXPECT_TRUE(readers.sensors);
    EXPECT_TRUE(readers.allSensors);
    EXPECT_TRUE(readers.chip);
    EXPECT_TRUE(readers.thermalState);
}

TEST(PowerReadersWiring, AbsentFacilitiesStayAbsentInTheSnapshot) {
    PowerRig rig("empty", "empty");
    const auto s = rig.sample();
    EXPECT_FALSE(s.battery);
    EXPECT_EQ(s.sensors, SensorStats{});
    // No list and an empty one are both accepted as nothing to show.
    EXPECT_TRUE(!s.sensorList || s.sensorList->empty());
    EXPECT_EQ(s.chip, ChipPower{});
    EXPECT_EQ(s.thermal, std::nullopt) << "no zones: the thermal state is unknown, not Normal";
}

TEST(PowerReadersWiring, BatteryTakesTheHeadlineBatteryTemperature) {
    PowerRig rig("laptop-charging", "hwmon");
    const auto s = rig.sample();
    ASSERT_TRUE(s.battery);
    EXPECT_DOUBLE_EQ(s.battery->percent, 57);
    // The 30.1 degrees come from the sensor tree and fill the gap in the battery's own reading.
    EXPECT_NEAR(*s.battery->temperature, 30.1, 1e-9);  // the battery reports none itself
    EXPECT_TRUE(s.sensors.cpuTemperature);
    ASSERT_TRUE(s.sensorList);
    EXPECT_FALSE(s.sensorList->empty());
}

TEST(PowerReadersWiring, HeatPastAPassiveTripReachesTheAlertAndTheDiagnosis) {
    PowerRig rig("empty", "thermal-hot");
    // rig.sample() would start a new system sampler each time; this test needs two readings from
    // one sampler, so it builds its own. The rig stays in scope because its readers use the
    // sources it owns.
    SystemSampler::Environment env;
    env.readers = rig.readers;
    SystemSampler sampler(env);
    sampler.sample();  // the first reading only gives the baseline
    const auto s = sampler.sample();
    EXPECT_EQ(s.thermal, ThermalLevel::serious);

    AlertEngine engine;
    // A single snapshot is enough for a new engine to raise the thermal alert.
    const auto alerts = engine.evaluate(s);
    EXPECT_TRUE(std::any_of(alerts.begin(), alerts.end(), [](const AppAlert& a) {
        return a.kind == AppAlert::Kind::thermal;
    })) << "the overheat alert fires";

    // The diagnosis gets the same snapshot with its other collections left empty, so the finding
    // comes from the snapshot alone.
    const auto diagnosis = Diagnostician::diagnose(DiagnosisInput(s, {}, {}, false));
    const auto hot = std::find_if(diagnosis.findings.begin(), diagnosis.findings.end(),
                                  [](const Diagnosis::Finding& f) { return f.id == "thermal"; });
    // Stops the test if the finding is absent, since the next lines dereference the iterator.
    ASSERT_NE(hot, diagnosis.findings.end());
    EXPECT_EQ(hot->title, "Your computer is too hot and slows itself down");
    EXPECT_EQ(hot->severity, Diagnosis::Severity::critical);
}
