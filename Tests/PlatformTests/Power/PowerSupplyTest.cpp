#include <gtest/gtest.h>

#include "Platform/Power/Battery.hpp"
#include "Platform/Power/PowerSupply.hpp"
#include "Support/PowerFixtures.hpp"

using namespace korvista::platform;
using korvista::test::powerRoot;
using nlohmann::json;

TEST(PowerSupply, ReadsTheAttributesItUsesAndNothingElse) {
    const auto supplies = readPowerSupplies(powerRoot("laptop-charging"));
    ASSERT_EQ(supplies.size(), 2u);
    EXPECT_EQ(supplies[0].name, "AC");
    EXPECT_EQ(supplies[0].type(), "Mains");
    const auto& battery = supplies[1];
    EXPECT_TRUE(battery.isBattery());
    EXPECT_FALSE(battery.isDeviceScope());
    EXPECT_EQ(battery.integer("current_now"), -1850000);
    EXPECT_EQ(battery.attribute("status"), "Charging");
    EXPECT_FALSE(battery.attribute("manufacturer"));  // not one the readers use
    EXPECT_FALSE(battery.attribute("uevent"));
    EXPECT_FALSE(battery.integer("status"));  // not a number
}

TEST(PowerSupply, ActiveChoiceOfAChoiceList) {
    EXPECT_EQ(activeChoice("source [sink]"), "sink");
    EXPECT_EQ(activeChoice("[source] sink"), "source");
    EXPECT_EQ(activeChoice("C [PD] PD_PPS"), "PD");
    EXPECT_EQ(activeChoice("Mains"), "Mains");
    EXPECT_EQ(activeChoice("broken [choice"), "broken [choice");
}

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
    EXPECT_EQ(ports[1].partnerSourceCapabilities, expected);
}

TEST(PowerSupply, MachineWithoutPowerSuppliesGivesNothing) {
    const auto empty = powerRoot("empty");
    EXPECT_TRUE(readPowerSupplies(empty).empty());
    EXPECT_TRUE(readTypecPorts(empty).empty());
    auto source = makeLinuxBatterySource(empty);
    EXPECT_FALSE(source->findBattery());
    EXPECT_FALSE(source->properties("BAT0"));
    EXPECT_FALSE(source->externalAdapterDetails());
    EXPECT_EQ(source->timeRemainingEstimate(), -1);
    ASSERT_TRUE(source->accessoryBatteries());
    EXPECT_TRUE(source->accessoryBatteries()->empty());
}

TEST(BatterySource, ChargingBatteryInTheControllersShape) {
    auto source = makeLinuxBatterySource(powerRoot("laptop-charging"));
    const auto name = source->findBattery();
    ASSERT_EQ(name, "BAT0");
    const auto p = source->properties(*name);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->at("BatteryInstalled"), true);
    EXPECT_EQ(p->at("IsCharging"), true);
    EXPECT_EQ(p->at("FullyCharged"), false);
    EXPECT_EQ(p->at("ExternalConnected"), true);
    EXPECT_EQ(p->at("CurrentCapacity"), 57);
    EXPECT_EQ(p->at("MaxCapacity"), 100);
    // The driver's negative current while charging is turned into charge flowing in.
    EXPECT_EQ(p->at("Amperage"), 1850);
    EXPECT_DOUBLE_EQ(p->at("Voltage").get<double>(), 12450);
    EXPECT_EQ(p->at("CycleCount"), 312);
    EXPECT_DOUBLE_EQ(p->at("AvgTimeToFull").get<double>(), 70);
    EXPECT_EQ(p->at("BatteryData"),
              (json{{"DesignCapacity", 5800}, {"FullChargeCapacity", 5200}, {"RemainingCapacity", 2964}}));
    EXPECT_EQ(p->at("ChargerData").at("NotChargingReason"), 0);
    EXPECT_FALSE(p->contains("FedDetails"));  // no USB-C ports
    EXPECT_EQ(source->timeRemainingEstimate(), -2);
    EXPECT_EQ(source->chargeControlLimit(*name), 80);
    // A barrel adapter says only that it is there.
    EXPECT_EQ(source->externalAdapterDetails(), (json{{"Description", "AC"}, {"IsWireless", 0}}));
}

TEST(BatterySource, DischargingEnergyBattery) {
    auto source = makeLinuxBatterySource(powerRoot("laptop-discharging"));
    const auto p = source->properties("BAT0");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->at("IsCharging"), false);
    EXPECT_EQ(p->at("ExternalConnected"), false);  // the adapter is listed but offline
    // Current from power over voltage, flowing out: 9.12 W / 11.82 V.
    EXPECT_EQ(p->at("Amperage"), -772);
    EXPECT_EQ(p->at("Temperature"), 3120);  // tenths of a degree to hundredths
    // Watt-hours at the design voltage of 11.4 V.
    EXPECT_EQ(p->at("BatteryData"),
              (json{{"DesignCapacity", 5000}, {"FullChargeCapacity", 5000}, {"RemainingCapacity", 3200}}));
    EXPECT_FALSE(p->contains("AvgTimeToFull"));
    // Energy left over the power drawn: 36.48 Wh at 9.12 W.
    EXPECT_DOUBLE_EQ(source->timeRemainingEstimate(), 14400);
    EXPECT_FALSE(source->externalAdapterDetails());
}

TEST(BatterySource, BatteryHeldBetweenItsThresholds) {
    auto source = makeLinuxBatterySource(powerRoot("laptop-held"));
    const auto p = source->properties("BAT0");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->at("ExternalConnected"), true);
    EXPECT_EQ(p->at("ChargerData").at("NotChargingReason"), 0x1000000);
}

TEST(BatterySource, UsbCAdapterWithItsPowerDeliveryOffers) {
    auto source = makeLinuxBatterySource(powerRoot("usbc-adapter"));
    EXPECT_EQ(source->findBattery(), "BAT1");  // the mouse's battery is not the machine's
    const auto p = source->properties("BAT1");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->at("FedDetails"), (json{{{"FedExternalConnected", 0}}, {{"FedExternalConnected", 1}}}));
    EXPECT_FALSE(source->chargeControlLimit("BAT1"));
    const auto adapter = source->externalAdapterDetails();
    ASSERT_TRUE(adapter);
    // The online USB supply tells more than the Mains entry, so it describes the adapter.
    EXPECT_EQ(adapter->at("Description"), "ucsi-source-psy-USBC000:002");
    EXPECT_FALSE(adapter->contains("Name"));
    EXPECT_DOUBLE_EQ(adapter->at("AdapterVoltage").get<double>(), 20000);
    EXPECT_DOUBLE_EQ(adapter->at("Current").get<double>(), 1450);
    EXPECT_EQ(adapter->at("Watts"), 65);  // the best offer, 20 V × 3.25 A
    ASSERT_EQ(adapter->at("UsbHvcMenu").size(), 5u);
    EXPECT_EQ(adapter->at("UsbHvcMenu")[3], (json{{"MaxVoltage", 20000}, {"MaxCurrent", 3250}}));

    const auto accessories = source->accessoryBatteries();
    ASSERT_TRUE(accessories);
    // Sorted by supply name; the keyboard reports only a level word, not a percentage.
    EXPECT_EQ(*accessories, (std::vector<json>{{{"Product", "Wireless Keyboard"}},
                                               {{"Product", "MX Master 3"}, {"BatteryPercent", 55}}}));
}
