/*
 * These tests run the Linux power readers against folder trees laid out like sysfs, either named
 * fixtures or small trees written on the spot, so no result depends on the machine running them.
 * The lower layer is checked first: readPowerSupplies and readTypecPorts keep the kernel's own
 * units and signs. The tests of makeLinuxBatterySource then check the layer above, which turns
 * those readings into amperes, volts, ampere-hours and seconds. A value the tree cannot supply is
 * expected as an empty optional, not as zero, so callers can tell "unknown" from "none".
 */
#include <gtest/gtest.h>

#include "Platform/Power/Battery.hpp"
#include "Platform/Power/PowerSupply.hpp"
#include "Support/PowerFixtures.hpp"
#include "Support/TempTree.hpp"

using namespace korvista::platform;
using korvista::test::powerRoot;
using korvista::test::TempTree;

// The size is asserted before indexing, because reading supplies[1] of a shorter list would be
// undefined. The indices also fix the order: AC comes before the battery.
TEST(PowerSupply, ReadsTheAttributesItUsesAndNothingElse) {
    const auto supplies = readPowerSupplies(powerRoot("laptop-charging"));
    ASSERT_EQ(supplies.size(), 2u);
    EXPECT_EQ(supplies[0].name, "AC");
    EXPECT_EQ(supplies[0].type(), "Mains");
    const auto& battery = supplies[1];
    EXPECT_TRUE(battery.isBattery());
    EXPECT_FALSE(battery.isDeviceScope());
    // The raw value stays as the driver wrote it, in microamperes and with its minus sign. Turning
    // the sign round is the battery source's work: the same fixture gives +1.85 A in
    // ChargingBatteryInSIUnits.
    EXPECT_EQ(battery.integer("current_now"), -1850000);
    EXPECT_EQ(battery.attribute("status"), "Charging");
    EXPECT_FALSE(battery.attribute("manufacturer"));  // not one the readers use
    EXPECT_FALSE(battery.attribute("uevent"));
    EXPECT_FALSE(battery.integer("status"));  // not a number
}

// The kernel marks the active word of such a list with brackets, wherever it stands. A text
// without brackets is its own answer, and so is one whose bracket is not closed, so malformed
// input comes back whole instead of being cut.
TEST(PowerSupply, ActiveChoiceOfAChoiceList) {
    EXPECT_EQ(activeChoice("source [sink]"), "sink");
    EXPECT_EQ(activeChoice("[source] sink"), "source");
    EXPECT_EQ(activeChoice("C [PD] PD_PPS"), "PD");
    EXPECT_EQ(activeChoice("Mains"), "Mains");
    EXPECT_EQ(activeChoice("broken [choice"), "broken [choice");
}

// A port with nothing plugged in still takes its place in the list, with its flags false. The
// battery source relies on this when it reports the feeding ports by position.
TEST(PowerSupply, TypecPortsWithThePartnersSourceCapabilities) {
    const auto ports = readTypecPorts(powerRoot("usbc-adapter"));
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].number, 0);
    EXPECT_FALSE(ports[0].partnerConnected);
    EXPECT_FALSE(ports[0].sinking);
    EXPECT_EQ(ports[1].number, 1);
    EXPECT_TRUE(ports[1].partnerConnected);
    EXPECT_TRUE(ports[1].sinking);
    // Fixed supplies by their voltage, the programmable one by its highest voltage; sink capabilities are not
    // offers.
    const std::vector<PowerDeliveryProfile> expected{
        {5000, 3000}, {9000, 3000}, {15000, 3000}, {20000, 3250}, {11000, 5000}};
    // The comparison includes the order, in millivolts and milliamperes: the programmable offer
    // stays last although its 11 V lies between the 9 V and 15 V ones. The UsbCAdapter test finds
    // the 20 V offer at index 3 for the same reason.
    EXPECT_EQ(ports[1].partnerSourceCapabilities, expected);
}

// This fixture stands for a machine with no power entries. Asking for "BAT0" by name must give no
// value as well, since a caller may hold the name of a battery that has gone.
TEST(PowerSupply, MachineWithoutPowerSuppliesGivesNothing) {
    const auto empty = powerRoot("empty");
    EXPECT_TRUE(readPowerSupplies(empty).empty());
    EXPECT_TRUE(readTypecPorts(empty).empty());
    auto source = makeLinuxBatterySource(empty);
    EXPECT_FALSE(source->findBattery());
    EXPECT_FALSE(source->properties("BAT0"));
    EXPECT_FALSE(source->externalAdapterDetails());
    EXPECT_FALSE(source->timeRemaining());
    // Accessories differ from the other answers here: the optional holds an empty list, meaning
    // that the look succeeded and found none. The assertion comes first because the next line
    // dereferences it.
    ASSERT_TRUE(source->accessoryBatteries());
    EXPECT_TRUE(source->accessoryBatteries()->empty());
}

// This battery reports charge and current, so its capacities are expected in ampere-hours without
// going through a voltage, unlike the energy battery in the next test.
TEST(BatterySource, ChargingBatteryInSIUnits) {
    auto source = makeLinuxBatterySource(powerRoot("laptop-charging"));
    const auto name = source->findBattery();
    ASSERT_EQ(name, "BAT0");
    const auto p = source->properties(*name);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->installed, true);
    EXPECT_TRUE(p->charging);
    EXPECT_FALSE(p->fullyCharged);
    EXPECT_TRUE(p->externalConnected);
    EXPECT_EQ(p->currentCapacity, 57);
    EXPECT_EQ(p->maxCapacity, 100);
    // The driver's negative current while charging is turned into charge flowing in.
    EXPECT_DOUBLE_EQ(*p->current, 1.85);
    EXPECT_DOUBLE_EQ(*p->voltage, 12.45);
    EXPECT_EQ(p->cycleCount, 312);
    // Seconds, here 70 minutes. It is not worked out from the figures around it: the missing 5.2 -
    // 2.964 = 2.236 Ah at 1.85 A would take about 4351 s.
    EXPECT_DOUBLE_EQ(*p->timeToFull, 4200);
    EXPECT_DOUBLE_EQ(*p->designCapacity, 5.8);
    EXPECT_DOUBLE_EQ(*p->fullChargeCapacity, 5.2);
    // This agrees with the percentage above: 57 % of 5.2 Ah is 2.964 Ah.
    EXPECT_DOUBLE_EQ(*p->remainingCapacity, 2.964);
    EXPECT_EQ(p->notChargingReason, 0);
    EXPECT_TRUE(p->portsFeeding.empty());   // no USB-C ports
    EXPECT_FALSE(source->timeRemaining());  // on external power
    EXPECT_EQ(source->chargeControlLimit(*name), 80);
    // A barrel adapter says only that it is there.
    PowerAdapter barrel;
    barrel.description = "AC adapter";
    // The whole struct is compared, so a voltage, current, wattage or offer filled in without a
    // source would fail here, not just a wrong description.
    EXPECT_EQ(source->externalAdapterDetails(), barrel);
    EXPECT_FALSE(p->systemPowerIn);
}

// This battery counts energy, not charge, so both its current and its capacities have to be
// derived by dividing by a voltage. Two different voltages are involved: the present 11.82 V for
// the current and the design 11.4 V for the capacities.
TEST(BatterySource, DischargingEnergyBattery) {
    auto source = makeLinuxBatterySource(powerRoot("laptop-discharging"));
    const auto p = source->properties("BAT0");
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->charging);
    EXPECT_FALSE(p->externalConnected);  // the adapter is listed but offline
    // Current from power over voltage, flowing out: 9.12 W / 11.82 V.
    EXPECT_NEAR(*p->current, -9.12 / 11.82, 1e-12);
    EXPECT_DOUBLE_EQ(*p->temperature, 31.2);  // from tenths of a degree
    // Watt-hours at the design voltage of 11.4 V.
    EXPECT_NEAR(*p->designCapacity, 5.0, 1e-12);
    EXPECT_NEAR(*p->fullChargeCapacity, 5.0, 1e-12);
    // 36.48 Wh / 11.4 V = 3.2 Ah. Dividing by the present 11.82 V would give about 3.09 Ah and
    // make the capacity drift as the voltage moves.
    EXPECT_NEAR(*p->remainingCapacity, 3.2, 1e-12);
    EXPECT_FALSE(p->timeToFull);
    // Energy left over the power drawn: 36.48 Wh at 9.12 W.
    EXPECT_DOUBLE_EQ(*source->timeRemaining(), 14400);
    EXPECT_FALSE(source->externalAdapterDetails());
}

TEST(BatterySource, BatteryHeldBetweenItsThresholds) {
    auto source = makeLinuxBatterySource(powerRoot("laptop-held"));
    const auto p = source->properties("BAT0");
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->externalConnected);
    // Being plugged in without charging is not enough for this reason: the "inhibit-charge" case
    // of TemperatureAndBehaviourReasons has no thresholds in its tree and expects 0.
    EXPECT_EQ(p->notChargingReason, BatteryProperties::kHeldAtChargeLimit);
}

TEST(BatterySource, UsbCAdapterWithItsPowerDeliveryOffers) {
    auto source = makeLinuxBatterySource(powerRoot("usbc-adapter"));
    EXPECT_EQ(source->findBattery(), "BAT1");  // the mouse's battery is not the machine's
    const auto p = source->properties("BAT1");
    ASSERT_TRUE(p);
    // Indexed by port number, with unused ports included: port 1 is the one that sinks power, so
    // port 0 must be there as false.
    EXPECT_EQ(p->portsFeeding, (std::vector<bool>{false, true}));
    // Without a threshold the answer is empty, not 100, so "no limit known" stays apart from a
    // limit set to full.
    EXPECT_FALSE(source->chargeControlLimit("BAT1"));
    const auto adapter = source->externalAdapterDetails();
    ASSERT_TRUE(adapter);
    // The online USB supply tells more than the Mains entry, so it describes the adapter, by the kind it
    // negotiated rather than the kernel's name for the port.
    EXPECT_EQ(adapter->description, "pd charger");
    EXPECT_FALSE(adapter->name);
    EXPECT_DOUBLE_EQ(*adapter->voltage, 20);
    EXPECT_DOUBLE_EQ(*adapter->current, 1.45);
    // The wattage is what the adapter could give, not what it gives now: the negotiated 20 V at
    // 1.45 A is 29 W. The programmable offer, 11 V × 5 A = 55 W, has the larger current but loses
    // on power.
    EXPECT_EQ(adapter->watts, 65);  // the best offer, 20 V × 3.25 A
    ASSERT_EQ(adapter->offers.size(), 5u);
    EXPECT_EQ(adapter->offers[3], (PowerOffer{20, 3.25}));

    const auto accessories = source->accessoryBatteries();
    ASSERT_TRUE(accessories);
    // Sorted by supply name; the keyboard reports only a level word, not a percentage.
    EXPECT_EQ(*accessories,
              (std::vector<AccessoryBattery>{{"Wireless Keyboard", std::nullopt}, {"MX Master 3", 55}}));
}

TEST(BatterySource, ThinkPadChargingFromAUsbCAdapter) {
    auto source = makeLinuxBatterySource(powerRoot("thinkpad-usbc"));
    ASSERT_EQ(source->findBattery(), "BAT0");
    const auto p = source->properties("BAT0");
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->charging);
    EXPECT_TRUE(p->externalConnected);
    // As on the discharging laptop, the current is power over voltage, about 1.49 A, but positive
    // because charge flows in. The division is why a tolerance is used.
    EXPECT_NEAR(*p->current, 24.58 / 16.512, 1e-12);
    // What enters is the port's negotiated 20 V at 2.25 A; the Mains entry only says that power is there.
    EXPECT_DOUBLE_EQ(*p->systemPowerIn, 45);
    EXPECT_FALSE(p->systemLoad);
    EXPECT_FALSE(p->adapterEfficiencyLoss);
    EXPECT_EQ(p->notChargingReason, 0);  // charging, "auto" behaviour
    EXPECT_FALSE(p->heatLimited);
    EXPECT_EQ(p->portsFeeding, (std::vector<bool>{true, false}));
    EXPECT_EQ(source->chargeControlLimit("BAT0"), 80);

    const auto adapter = source->externalAdapterDetails();
    ASSERT_TRUE(adapter);
    EXPECT_EQ(adapter->description, "pd charger");
    EXPECT_DOUBLE_EQ(*adapter->voltage, 20);
    EXPECT_DOUBLE_EQ(*adapter->current, 2.25);
    // The adapter's rating and the power entering are separate figures: 65 W is the best offer,
    // while systemPowerIn above is 20 V × 2.25 A = 45 W.
    EXPECT_EQ(adapter->watts, 65);
    EXPECT_EQ(adapter->offers, (std::vector<PowerOffer>{{5, 3}, {9, 3}, {15, 3}, {20, 3.25}}));
}

TEST(BatterySource, AdapterKindAndPowerFromItsAttributes) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> files;  // of one online supply named "psy"
        std::optional<std::string> kind;
        std::optional<double> watts;
    };
    // The first rows settle the description: the bracketed USB word decides between "pd charger",
    // "USB-C" and plain "USB", and an unknown type falls back to the supply's folder name. The
    // last rows settle the power, from micro-units: 15 V × 3 A gives 45 W, but a supply's own
    // power_now wins, so 38.5 W is expected although 20 V × 3 A would be 60 W. A current of zero
    // gives no value instead of 0 W.
    const Case cases[] = {
        {"power delivery", {{"type", "USB"}, {"usb_type", "C [PD] PD_PPS"}}, "pd charger", std::nullopt},
        {"programmable power delivery", {{"type", "USB"}, {"usb_type", "C PD [PD_PPS]"}}, "pd charger", {}},
        {"plain USB-C", {{"type", "USB"}, {"usb_type", "[C] PD PD_PPS"}}, "USB-C", std::nullopt},
        {"charging port", {{"type", "USB"}, {"usb_type", "SDP [DCP] CDP"}}, "USB", std::nullopt},
        {"USB of unknown kind", {{"type", "USB"}, {"usb_type", "[Unknown] SDP"}}, "USB", std::nullopt},
        {"barrel", {{"type", "Mains"}}, "AC adapter", std::nullopt},
        {"wireless", {{"type", "Wireless"}}, "Wireless charger", std::nullopt},
        {"kind not told", {{"type", "Mystery"}}, "psy", std::nullopt},
        {"voltage times current",
         {{"type", "USB"}, {"voltage_now", "15000000"}, {"current_now", "3000000"}},
         "USB",
         45.0},
        {"its own power first",
         {{"type", "Mains"},
          {"power_now", "38500000"},
          {"voltage_now", "20000000"},
          {"current_now", "3000000"}},
         "AC adapter",
         38.5},
        {"an idle port delivers nothing",
         {{"type", "USB"}, {"voltage_now", "5000000"}, {"current_now", "0"}},
         "USB",
         std::nullopt},
    };
    for (const auto& c : cases) {
        // A fresh tree for each case keeps attributes written for one supply from leaking into the
        // next.
        TempTree tree;
        tree.file("/sys/class/power_supply/BAT0/type", "Battery\n")
            .file("/sys/class/power_supply/BAT0/status", "Charging\n")
            .file("/sys/class/power_supply/psy/online", "1\n");
        for (const auto& [name, value] : c.files)
            tree.file(std::string("/sys/class/power_supply/psy/") + name, std::string(value) + "\n");
        auto source = makeLinuxBatterySource(tree.root());
        const auto adapter = source->externalAdapterDetails();
        ASSERT_TRUE(adapter) << c.what;
        EXPECT_EQ(adapter->description, c.kind) << c.what;
        const auto p = source->properties("BAT0");
        ASSERT_TRUE(p) << c.what;
        // Whole optionals are compared, so a row with nullopt fails if a power is reported at all,
        // even zero.
        EXPECT_EQ(p->systemPowerIn, c.watts) << c.what;

        // The same source is asked again after the file changes, so it has to read the supply's
        // state at the call and not keep what it saw earlier.
        tree.file("/sys/class/power_supply/psy/online", "0\n");
        EXPECT_FALSE(source->properties("BAT0")->systemPowerIn) << c.what << ": unplugged";
    }
}

TEST(BatterySource, TemperatureAndBehaviourReasons) {
    struct Case {
        const char* status;
        const char* health;     // null: the driver has no health
        const char* behaviour;  // null: no charge_behaviour
        std::int64_t reason;
        bool heatLimited;
    };
    constexpr auto hotOrCold = BatteryProperties::kTooHotOrCold;
    constexpr auto forced = BatteryProperties::kDischargeForced;
    // The two results are independent. "Warm" limits by heat while charging goes on, so there is
    // no reason; "Cold" stops the charging but is not heat; "Hot" and "Overheat" do both. "Dead"
    // stops it too, yet is no matter of temperature and gives 0. A forced discharge has its own
    // reason, read from the bracketed behaviour.
    const Case cases[] = {
        {"Charging", nullptr, nullptr, 0, false},
        {"Charging", "Good", "[auto] inhibit-charge force-discharge", 0, false},
        {"Charging", "Warm", nullptr, 0, true},  // still charging, more slowly
        {"Charging", "Cool", nullptr, 0, false},
        {"Not charging", "Overheat", nullptr, hotOrCold, true},
        {"Not charging", "Hot", nullptr, hotOrCold, true},
        {"Not charging", "Cold", nullptr, hotOrCold, false},
        {"Not charging", "Dead", nullptr, 0, false},
        {"Discharging", "Good", "auto inhibit-charge [force-discharge]", forced, false},
        {"Not charging", "Good", "auto [inhibit-charge] force-discharge", 0, false},
    };
    for (const auto& c : cases) {
        TempTree tree;
        // The adapter is online in every case, so a battery that does not charge cannot be
        // explained by missing power.
        tree.file("/sys/class/power_supply/AC/type", "Mains\n")
            .file("/sys/class/power_supply/AC/online", "1\n")
            .file("/sys/class/power_supply/BAT0/type", "Battery\n")
            .file("/sys/class/power_supply/BAT0/capacity", "50\n")
            .file("/sys/class/power_supply/BAT0/status", std::string(c.status) + "\n");
        // A null leaves the file out altogether, which is how a driver without this attribute
        // looks; an empty file would be a different case.
        if (c.health) tree.file("/sys/class/power_supply/BAT0/health", std::string(c.health) + "\n");
        if (c.behaviour)
            tree.file("/sys/class/power_supply/BAT0/charge_behaviour", std::string(c.behaviour) + "\n");
        const auto p = makeLinuxBatterySource(tree.root())->properties("BAT0");
        ASSERT_TRUE(p);
        const std::string what = std::string(c.status) + "/" + (c.health ? c.health : "-") + "/" +
                                 (c.behaviour ? c.behaviour : "-");
        EXPECT_EQ(p->notChargingReason, c.reason) << what;
        EXPECT_EQ(p->heatLimited, c.heatLimited) << what;
    }
}
