#include <gtest/gtest.h>

#include <clocale>
#include <nlohmann/json.hpp>

#include "KorvistaCore/History/SessionExport.hpp"

namespace korvista {
namespace {

constexpr double START = 1'738'311'302.0;  // 2025-01-31T08:15:02Z

TEST(SessionExport, CsvFieldsAndFormats) {
    const std::vector<SessionSample> samples = {
        {START + 2.25, 2, 12.345, 1'000.6, 3.1, 10.4, 20.5, 30.6, 40, 5.678, 61.25, 2},
        {START + 4, 2, 0, 0, std::nullopt, 0, 0, 0, 0, std::nullopt, std::nullopt, std::nullopt},
        {START - 1.5, 2, 0, 0, 0, 0, 0, 0, 0, -1.5, std::nullopt, 4},
    };
    EXPECT_EQ(SessionExport::csv(samples, START),
              "time,elapsed_s,cpu_percent,memory_bytes,gpu_percent,disk_read_Bps,disk_write_Bps,net_in_Bps,"
              "net_out_Bps,power_W,cpu_temp_C,memory_pressure\n"
              "2025-01-31T08:15:04.250Z,2.250,12.35,1001,3.10,10,20,31,40,5.68,61.2,2\n"
              "2025-01-31T08:15:06.000Z,4.000,0.00,0,,0,0,0,0,,,\n"  // pressure not measured
              "2025-01-31T08:15:00.500Z,-1.500,0.00,0,0.00,0,0,0,0,-1.50,,4\n");
    EXPECT_EQ(SessionExport::csv({}, START),
              "time,elapsed_s,cpu_percent,memory_bytes,gpu_percent,disk_read_Bps,disk_write_Bps,net_in_Bps,"
              "net_out_Bps,power_W,cpu_temp_C,memory_pressure\n");
}

TEST(SessionExport, CsvIgnoresTheProcessLocale) {
    // The desktop app sets the C locale from the environment; the export must not follow it.
    const char* german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    const std::vector<SessionSample> samples = {
        {START, 1, 1.5, 0, 0, 0, 0, 0, 0, std::nullopt, std::nullopt, 1}};
    const auto text = SessionExport::csv(samples, START);
    std::setlocale(LC_NUMERIC, "C");
    if (german == nullptr) GTEST_SKIP() << "no German locale installed";
    EXPECT_NE(text.find(",1.50,"), std::string::npos) << text;
}

TEST(SessionExport, JsonDocument) {
    RecordingSession session(7, "Render", START, START + 10);
    session.averageCPU = 40.5;
    session.peakCPU = 90;
    session.peakMemory = 2e9;
    session.energyWh = 0.25;
    session.diskBytes = 100;
    session.networkBytes = 3;
    const std::vector<SessionSample> samples = {
        {START + 2.7, 2, 12.345, 1'000.6, 3, 10, 20, 30, 40, std::nullopt, 61.25, 2},
        {START + 4, 2, 0, 0, std::nullopt, 0, 0, 0, 0, std::nullopt, std::nullopt, std::nullopt}};
    const std::vector<SessionApp> apps = {{"tool:blender", "Blender", 80.5, 200, 3e9, 0.2, 10, 0, "blender"},
                                          {"tool:sh", "sh", 1, 1, 1, 0, 0, 0, std::nullopt}};
    const auto text = SessionExport::json(session, samples, apps, START + 999);
    const auto doc = nlohmann::json::parse(text);
    EXPECT_EQ(doc["name"], "Render");
    EXPECT_EQ(doc["started"], "2025-01-31T08:15:02Z");
    EXPECT_EQ(doc["ended"], "2025-01-31T08:15:12Z");
    EXPECT_EQ(doc["duration_s"], 10);
    EXPECT_EQ(doc["summary"], (nlohmann::json{{"average_cpu_percent", 40.5},
                                              {"peak_cpu_percent", 90},
                                              {"peak_memory_bytes", 2e9},
                                              {"energy_Wh", 0.25},
                                              {"disk_bytes", 100},
                                              {"network_bytes", 3}}));
    EXPECT_EQ(doc["apps"][0]["top_process"], "blender");
    EXPECT_EQ(doc["apps"][0]["id"], "tool:blender");
    EXPECT_TRUE(doc["apps"][1]["top_process"].is_null());
    const auto& s = doc["samples"][0];
    EXPECT_EQ(s["time"], "2025-01-31T08:15:04Z");  // whole seconds, cut
    EXPECT_EQ(s["elapsed_s"].get<double>(),
              (START + 2.7) - START);      // the difference of the two dates, unrounded
    EXPECT_EQ(s["memory_bytes"], 1000.6);  // unrounded
    EXPECT_TRUE(s["power_W"].is_null());
    EXPECT_EQ(s["cpu_temp_C"], 61.25);
    EXPECT_TRUE(s["memory_pressure"].is_number_integer());
    EXPECT_EQ(s["gpu_percent"], 3);
    EXPECT_TRUE(doc["samples"][1]["gpu_percent"].is_null());      // no card
    EXPECT_TRUE(doc["samples"][1]["memory_pressure"].is_null());  // no pressure stall information
    // Pretty-printed with sorted keys.
    EXPECT_EQ(text.rfind("{\n  \"apps\": [", 0), 0u) << text;
    const auto order = {"\"apps\"",    "\"duration_s\"", "\"ended\"",  "\"name\"",
                        "\"samples\"", "\"started\"",    "\"summary\""};
    std::size_t last = 0;
    for (const char* key : order) {
        const auto at = text.find(std::string("\n  ") + key);
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, last) << key;
        last = at;
    }
}

// Energy nothing measured is null, as an app's unmeasured disk and network are; a measured 0 stays 0.
TEST(SessionExport, UnmeasuredEnergyIsNull) {
    RecordingSession session(1, "Desktop", START, START + 10);
    const std::vector<SessionApp> apps = {
        {"tool:a", "a", 1, 1, 1, std::nullopt, std::nullopt, std::nullopt, {}},
        {"tool:b", "b", 1, 1, 1, 0.0, 0.0, 0.0, {}}};
    const auto doc = nlohmann::json::parse(SessionExport::json(session, {}, apps, START));
    EXPECT_TRUE(doc["summary"]["energy_Wh"].is_null()) << doc["summary"];
    EXPECT_TRUE(doc["apps"][0]["energy_Wh"].is_null()) << doc["apps"][0];
    EXPECT_TRUE(doc["apps"][0]["disk_bytes"].is_null());
    EXPECT_EQ(doc["apps"][1]["energy_Wh"], 0);
}

TEST(SessionExport, JsonOfAnOpenSessionAndEmptyLists) {
    RecordingSession session(1, "Open", START, std::nullopt);
    const auto doc = nlohmann::json::parse(SessionExport::json(session, {}, {}, START + 42.5));
    EXPECT_TRUE(doc["ended"].is_null());
    EXPECT_EQ(doc["duration_s"], 42.5);
    EXPECT_EQ(doc["samples"], nlohmann::json::array());
    EXPECT_EQ(doc["apps"], nlohmann::json::array());
}

TEST(SessionExport, NamesThatAreNotUtf8AreRepaired) {
    RecordingSession session(1, "Build", START, START + 1);
    const std::vector<SessionApp> apps = {{"tool:odd\xFF", "odd\xFF\xFEname", 1, 1, 1, 0, 0, 0, "odd \xC3"}};
    const auto doc = nlohmann::json::parse(SessionExport::json(session, {}, apps, START));
    EXPECT_EQ(doc["apps"][0]["name"], "odd\uFFFD\uFFFDname");
    EXPECT_EQ(doc["apps"][0]["top_process"], "odd \uFFFD");
}

TEST(SessionExport, JsonRefusesNonFiniteNumbers) {
    RecordingSession session(1, "Bad", START, START + 1);
    session.averageCPU = std::numeric_limits<double>::infinity();
    EXPECT_THROW(SessionExport::json(session, {}, {}, START), std::domain_error);
}

TEST(SessionExport, IsoDates) {
    EXPECT_EQ(SessionExport::isoDate(0, false), "1970-01-01T00:00:00Z");
    EXPECT_EQ(SessionExport::isoDate(-0.5, true), "1969-12-31T23:59:59.500Z");
    EXPECT_EQ(SessionExport::isoDate(951'782'400, false), "2000-02-29T00:00:00Z");
    EXPECT_EQ(SessionExport::isoDate(START + 0.9999, true), "2025-01-31T08:15:02.999Z");
}

}  // namespace
}  // namespace korvista
