/*
 * Checks the network quality measurement from the tool's JSON report to the stored history.
 * Parsing, rating and history handling are tested on fixed text and values. Running, cancelling
 * and finding the tool are tested with small shell scripts written into the test home, so no real
 * measurement takes place. A run object blocks its caller until the tool ends, which is why
 * cancelling a running one needs a second thread.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "KorvistaCore/Network/NetworkQuality.hpp"
#include "Support/TestEnv.hpp"

using namespace korvista;
using Rating = NetworkQualityResult::Rating;

namespace {

// A stand-in for the test tool: a shell script in the test home.
std::string fakeTool(const std::string& name, const std::string& body) {
    // The file name is fixed because the search on the path looks for it, so each script gets a
    // directory of its own.
    const auto path = std::filesystem::path(test::homeDir()) / "tools" / name / "networkQuality";
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before it is made executable and started.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path.string();
}

NetworkQualityResult sample(const std::string& id, double date) {
    NetworkQualityResult r;
    r.id = id;
    r.date = date;
    r.downloadMbps = 250;
    r.uploadMbps = 20;
    return r;
}

// Throughput is in bits per second: 250000000 becomes 250 Mbps.
const char* kReport =
    R"({"base_rtt":21.5,"dl_flows":12,"dl_responsiveness":900,"dl_throughput":250000000,)"
    R"("interface_name":"wlan0","test_endpoint":"nq.example.net","ul_responsiveness":250,"ul_throughput":20000000})";

}  // namespace

TEST(NetworkQuality, ParsesTheReport) {
    const auto r = NetworkQuality::parse(kReport, 1'700'000'000);
    ASSERT_TRUE(r.has_value());
    // The report carries no id, so parse makes one; 36 characters is the length of a UUID in text
    // form.
    EXPECT_EQ(r->id.size(), 36u);
    EXPECT_EQ(r->date, 1'700'000'000);
    EXPECT_EQ(r->downloadMbps, 250);
    EXPECT_EQ(r->uploadMbps, 20);
    EXPECT_EQ(r->downloadRPM, 900);
    EXPECT_EQ(r->uploadRPM, 250);
    EXPECT_EQ(r->idleLatencyMs, 21.5);
    EXPECT_EQ(r->interface, "wlan0");
    EXPECT_EQ(r->endpoint, "nq.example.net");
    // With both directions present the lower one counts: 250 rather than 900, which is below 300
    // and so rates as low.
    EXPECT_EQ(r->responsivenessRPM(), 250);
    EXPECT_EQ(r->rating(), Rating::low);
    EXPECT_NE(NetworkQuality::parse(kReport, 0)->id, r->id);

    // An optional figure of the wrong type, here the latency "x", is treated as absent and does
    // not spoil the report.
    const auto bare = NetworkQuality::parse(R"({"dl_throughput":1e6,"ul_throughput":2e6,"base_rtt":"x"})", 0);
    ASSERT_TRUE(bare.has_value());
    EXPECT_FALSE(bare->idleLatencyMs || bare->downloadRPM || bare->uploadRPM || bare->interface);
    EXPECT_FALSE(bare->responsivenessRPM() || bare->rating());
    const auto upOnly =
        NetworkQuality::parse(R"({"dl_throughput":1,"ul_throughput":2,"ul_responsiveness":1200})", 0);
    EXPECT_EQ(upOnly->responsivenessRPM(), 1200);
    EXPECT_EQ(upOnly->rating(), Rating::high);

    // Both throughputs are required and must be numbers, so the quoted "2" fails the whole report.
    for (const char* bad :
         {"", "not json", "[1,2]", R"({"dl_throughput":1})", R"({"dl_throughput":1,"ul_throughput":"2"})"})
        EXPECT_FALSE(NetworkQuality::parse(bad, 0).has_value()) << bad;
}

TEST(NetworkQuality, RatingBounds) {
    // Both limits belong to medium: 300 and 1000 are medium, 299.9 is low and 1000.1 is high.
    const std::pair<double, Rating> cases[] = {
        {299.9, Rating::low}, {300, Rating::medium}, {1000, Rating::medium}, {1000.1, Rating::high}};
    for (const auto& [rpm, rating] : cases) EXPECT_EQ(NetworkQuality::rating(rpm), rating) << rpm;
    EXPECT_EQ(label(Rating::medium), "Medium");
}

TEST(NetworkQuality, HistoryKeepsTheNewestTen) {
    // Dated 0, no later than any old entry, yet expected in front: the order comes from position,
    // not from dates.
    const auto newest = sample("N", 0);
    for (const std::size_t before : {0u, 3u, 10u, 12u}) {
        std::vector<NetworkQualityResult> old;
        for (std::size_t i = 0; i < before; ++i)
            old.push_back(sample(std::to_string(i), static_cast<double>(i)));
        const auto h = NetworkQuality::history(newest, old);
        EXPECT_EQ(h.size(), std::min<std::size_t>(before + 1, 10)) << before;
        EXPECT_EQ(h.front().id, "N");
        if (h.size() > 1) {
            EXPECT_EQ(h[1].id, "0");
        }
        // With 12 old entries the list is N followed by 0 to 8, ten in all, and 9, 10 and 11 fall
        // off the end.
        if (before >= 10) {
            EXPECT_EQ(h.back().id, "8");
        }
    }
}

TEST(NetworkQuality, StoredHistoryRoundTripsAndKeepsWhatDecodes) {
    auto full = *NetworkQuality::parse(kReport, 1'700'000'000.25);
    const auto bare = sample("6F1C2B3A-4D5E-4F60-8172-839405A6B7C8", 1'600'000'000);
    const auto text = NetworkQuality::encodeHistory({full, bare});
    ASSERT_TRUE(text.has_value());
    // The 2001 epoch is 978307200 in Unix seconds, and 1700000000.25 - 978307200 = 721692800.25.
    EXPECT_NE(text->find(R"("date":721692800.25)"), std::string::npos) << *text;  // seconds since 2001
    EXPECT_EQ(text->find("uploadRPM\":null"), std::string::npos);
    EXPECT_EQ(NetworkQuality::decodeHistory(*text), (std::vector<NetworkQualityResult>{full, bare}));

    // One damaged element costs only itself.
    const std::string damaged =
        R"([{"id":"not-a-uuid","date":1,"downloadMbps":1,"uploadMbps":1},)"
        R"({"id":"6f1c2b3a-4d5e-4f60-8172-839405a6b7c8","date":621692800,"downloadMbps":250,"uploadMbps":20,"endpoint":null},)"
        R"({"id":"6F1C2B3A-4D5E-4F60-8172-839405A6B7C8","date":1,"downloadMbps":"fast","uploadMbps":1},)"
        R"({"id":"6F1C2B3A-4D5E-4F60-8172-839405A6B7C8","date":1,"downloadMbps":1,"uploadMbps":1,"uploadRPM":"x"},)"
        R"({"id":"6F1C2B3A-4D5E-4F60-8172-839405A6B7C8","downloadMbps":1,"uploadMbps":1}])";
    const auto kept = NetworkQuality::decodeHistory(damaged);
    // Only the second element survives. Its null endpoint counts as absent and its lower-case id
    // comes back in upper case. Unlike in a report, an optional field of the wrong type, as in the
    // fourth element, rejects the element.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0], bare);
    EXPECT_TRUE(NetworkQuality::decodeHistory("{}").empty());
    EXPECT_TRUE(NetworkQuality::decodeHistory("garbage").empty());

    // JSON has no way to write infinity, so encoding returns nothing.
    full.downloadMbps = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(NetworkQuality::encodeHistory({full}).has_value());
}

TEST(NetworkQualityRun, RunsTheToolAndReadsItsReport) {
    // The script exits with 3 unless its arguments are -c and -s, so a result also proves the
    // arguments.
    NetworkQualityRun run(
        fakeTool("ok", std::string("[ \"$1 $2\" = \"-c -s\" ] || exit 3\necho '") + kReport + "'"));
    const auto r = run.run();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->downloadMbps, 250);
    EXPECT_FALSE(run.isCancelled());

    // Prints a valid report but exits with 1: the exit status outweighs the output.
    NetworkQualityRun failing(fakeTool("fails", std::string("echo '") + kReport + "'\nexit 1"));
    EXPECT_FALSE(failing.run().has_value());
    NetworkQualityRun missing("/nonexistent/networkQuality");
    EXPECT_FALSE(missing.run().has_value());
}

TEST(NetworkQualityRun, CancelStopsTheToolOrKeepsItFromStarting) {
    // The script creates this file first, so its absence proves that the tool never started. The
    // early case must come before the running one, which leaves the file behind.
    const auto marker = std::filesystem::path(test::homeDir()) / "started";
    const auto sleeper = fakeTool("sleeps", "touch " + marker.string() + "\nsleep 60\necho '{}'");

    NetworkQualityRun early(sleeper);
    early.cancel();
    EXPECT_FALSE(early.run().has_value());
    EXPECT_TRUE(early.isCancelled());
    EXPECT_FALSE(std::filesystem::exists(marker));

    NetworkQualityRun running(sleeper);
    // Waiting for the marker makes sure the cancel reaches a tool that is already running.
    auto result = std::async(std::launch::async, [&] { return running.run(); });
    while (!std::filesystem::exists(marker)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    running.cancel();
    // A second cancel must do no harm.
    running.cancel();
    // The shell and its sleep both end, so the run returns well before the tool's minute is up.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(result.get().has_value());
    EXPECT_TRUE(running.isCancelled());
}

TEST(NetworkQuality, ToolIsFoundOnThePath) {
    const auto tool = fakeTool("onpath", "exit 0");
    const char* saved = std::getenv("PATH");
    // Copied because changing the variable may invalidate the pointer from getenv.
    const std::string old = saved != nullptr ? saved : "";
    ::setenv("PATH", ("relative:" + std::filesystem::path(tool).parent_path().string() + ":" + old).c_str(),
             1);
    EXPECT_EQ(NetworkQuality::toolPath(), tool);
    ::setenv("PATH", "/nonexistent", 1);
    EXPECT_EQ(NetworkQuality::toolPath(), "");
    ::setenv("PATH", old.c_str(), 1);
}
