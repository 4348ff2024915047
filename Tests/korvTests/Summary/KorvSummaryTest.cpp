// korv's summary end to end: the built program on this machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "OddlyNamedProcess.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Base/Spawn.hpp"
#include "Support/AsNobody.hpp"
#include "Support/RecordingHelper.hpp"

namespace korvista {
namespace {

const std::string kKorv = KORVISTA_BINARY_DIR "/Sources/korv";

platform::SpawnResult korv(std::vector<std::string> args) {
    std::vector<std::string> argv{kKorv};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::SpawnOptions options;
    options.timeoutSeconds = 120;
    return platform::spawn(argv, options);
}

std::string file(const char* path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::uint64_t memTotalBytes() {
    std::istringstream in(file("/proc/meminfo"));
    for (std::string key; in >> key;) {
        std::uint64_t kib = 0;
        if (key == "MemTotal:" && in >> kib) return kib * 1024;
        in.ignore(1 << 20, '\n');
    }
    return 0;
}

std::size_t onlineCpuLines() {
    std::istringstream in(file("/proc/stat"));
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("cpu") && line.size() > 3 && line[3] >= '0' && line[3] <= '9') ++n;
    return n;
}

long processFolders() {
    long n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const auto name = e.path().filename().string();
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) ++n;
    }
    return n;
}

TEST(KorvSummary, JsonDocumentOfThisMachine) {
    const auto before = processFolders();
    const auto r = korv({"--json"});
    const auto after = processFolders();
    ASSERT_TRUE(r.exited()) << r.startError;
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_TRUE(r.errorOutput.empty()) << r.errorOutput;
    EXPECT_NE(r.output.find("\"apps\" : ["), std::string::npos);  // the spaced form
    const auto doc = nlohmann::json::parse(r.output);

    EXPECT_EQ(doc.size(), 6u);
    EXPECT_EQ(doc["memory"]["total"].get<std::uint64_t>(), memTotalBytes());
    const auto& m = doc["memory"];
    EXPECT_EQ(m["used"].get<std::uint64_t>(), m["app"].get<std::uint64_t>() +
                                                  m["wired"].get<std::uint64_t>() +
                                                  m["compressed"].get<std::uint64_t>());
    EXPECT_LE(m["used"].get<std::uint64_t>(), m["total"].get<std::uint64_t>());

    const auto& cores = doc["cpu"]["cores"];
    EXPECT_GE(cores.size(), onlineCpuLines());
    for (const auto& c : cores) {
        EXPECT_GE(c.get<double>(), 0);
        EXPECT_LE(c.get<double>(), 100);
    }
    // A fully busy machine sums to 100 give or take the last bit of the floating-point sum.
    EXPECT_NEAR(doc["cpu"]["user"].get<double>() + doc["cpu"]["system"].get<double>(), 50, 50 + 1e-9);

    // The process count is that of /proc at about the same time; machines running builds start and end
    // processes all the time, so allow some.
    const auto processes = doc["processes"].get<long>();
    EXPECT_GE(processes, std::min(before, after) - 40);
    EXPECT_LE(processes, std::max(before, after) + 40);

    long members = 0;
    for (const auto& app : doc["apps"]) {
        EXPECT_EQ(app.size(), 14u);
        // An app may have no member left: it is there for what its ended processes used since their last
        // readings.
        EXPECT_GE(app["processes"].get<long>(), 0);
        EXPECT_TRUE(app["name"].is_string());
        members += app["processes"].get<long>();
    }
    EXPECT_EQ(members, processes);  // every process is in exactly one app
    // Largest processor use first.
    for (std::size_t i = 1; i < doc["apps"].size(); ++i)
        EXPECT_GE(doc["apps"][i - 1]["cpu"].get<double>(), doc["apps"][i]["cpu"].get<double>());
}

TEST(KorvSummary, NamesThatAreNotUtf8LeaveTheDocumentWhole) {
    test::OddlyNamedProcess odd;
    ASSERT_TRUE(odd.running());
    const auto r = korv({"--json"});
    ASSERT_TRUE(r.exited()) << r.startError;
    EXPECT_EQ(r.exitStatus, 0) << r.errorOutput;
    const auto doc = nlohmann::json::parse(r.output);  // strict: refuses text that is not UTF-8
    bool found = false;
    for (const auto& app : doc["apps"]) found = found || app["name"] == test::OddlyNamedProcess::kShownName;
    EXPECT_TRUE(found) << r.output;
}

// As a user who may not read root's storage counters: root's tool reads and writes unmeasured bytes (null,
// not 0) while no helper answers; once a helper answers, korv asks it for root's processes and shows the
// tool's rates from its counters. The helper answers about the tool alone, at once, each answer's counters
// grown by a fixed step: the rates read in the steps' ratio whatever the interval. The tool's name is this
// run's own, so no other run's process joins its app, which keeps its name with the path the helper gives.
TEST(KorvSummary, AnotherUsersStorageComesFromTheHelperWhereItAnswers) {
    const auto nobody = test::Nobody::find();
    if (!nobody) GTEST_SKIP() << "needs root to run korv as another user";
    const std::string name = "helped-" + std::to_string(::getpid());
    test::SessionTool tool(name);  // root's
    ASSERT_TRUE(tool.running());
    test::NobodyFolder folder(*nobody);
    const auto socket = (folder.path() / "helper.sock").string();
    const auto run = [&] {
        platform::SpawnOptions options;
        options.timeoutSeconds = 120;
        options.environment = {{"KORVISTA_HELPER_SOCKET", socket}};
        const auto r = platform::spawn(nobody->command({kKorv, "--json"}), options);
        EXPECT_EQ(r.exitStatus, 0) << r.errorOutput;
        const auto doc = nlohmann::json::parse(r.output);
        for (const auto& app : doc["apps"])
            if (app["name"] == name) return app;
        ADD_FAILURE() << "no app " << name << ": " << r.output;
        return nlohmann::json::object();
    };
    const auto unhelped = run();
    EXPECT_TRUE(unhelped["diskRead"].is_null()) << unhelped;
    EXPECT_TRUE(unhelped["diskWrite"].is_null()) << unhelped;

    test::RecordingHelper helper(socket, {tool.copyPid()});
    ASSERT_TRUE(helper.listening());
    const auto helped = run();
    EXPECT_TRUE(helper.asked(nobody->uid, kKorv, tool.copyPid()));
    ASSERT_TRUE(helped["diskRead"].is_number() && helped["diskWrite"].is_number()) << helped;
    const auto read = helped["diskRead"].get<double>();
    const auto written = helped["diskWrite"].get<double>();
    EXPECT_EQ(helped["processes"], 1) << helped;
    EXPECT_GT(written, 0) << helped;
    EXPECT_NEAR(read / written,
                static_cast<double>(test::RecordingHelper::kReadPerAnswer) /
                    static_cast<double>(test::RecordingHelper::kWrittenPerAnswer),
                1e-3)
        << helped;
}

TEST(KorvSummary, FlagOrderAndForms) {
    // A process list wins over JSON; "--verbose" alone and unknown words give the text summary.
    // Every line is a process row: its app (any name, braces included), the processor share and the pid.
    const auto list = korv({"--json", "--processes", "--processes"});
    ASSERT_TRUE(list.exited());
    EXPECT_EQ(list.exitStatus, 0);
    const std::regex columns(R"( [0-9][0-9.,]*% [0-9]+( |$))");
    std::istringstream in(list.output);
    int rows = 0;
    for (std::string line; std::getline(in, line);) {
        ++rows;
        EXPECT_TRUE(std::regex_search(line, columns)) << line;
    }
    EXPECT_GT(rows, 0);
    EXPECT_LE(rows, 25);
    EXPECT_FALSE(nlohmann::json::accept(list.output)) << "no JSON";

    const auto text = korv({"--verbose", "--no-such-flag"});
    ASSERT_TRUE(text.exited());
    EXPECT_EQ(text.exitStatus, 0);
    EXPECT_TRUE(text.output.starts_with("CPU ")) << text.output;
    EXPECT_NE(text.output.find("\nAPP "), std::string::npos);
    EXPECT_NE(text.output.find(" processes \u2192 "), std::string::npos);
}

}  // namespace
}  // namespace korvista
