// The one tool registry: what "tools/list" shows is exactly what "tools/call" runs, each tool on the sampling
// state copied for its call, without starting the server.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <system_error>

#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Support/TestEnv.hpp"
#include "korv/Mcp/McpProtocol.hpp"
#include "korv/Mcp/McpTools.hpp"

namespace korvista {
namespace {

using nlohmann::json;
namespace McpTools = korv::McpTools;
namespace fs = std::filesystem;

// CPU stays at its default, so processes made here tie until a test gives them figures.
ProcessSample member(int32_t pid, const char* name) {
    ProcessSample p;
    p.pid = pid;
    p.name = name;
    return p;
}

AppGroup appGroup(const char* name, std::vector<ProcessSample> processes) {
    AppGroup g;
    g.id = std::string("tool:") + name;
    g.name = name;
    g.kind = AppGroup::Kind::tool;
    g.processes = std::move(processes);
    return g;
}

// Every source handed in, none of them this machine's.
struct McpRegistry : ::testing::Test {
    // The sampled date is set one second before this, so an answer shows whether its time came
    // from the sample or from the clock.
    static constexpr double now = 1'750'000'000;  // 2025-06-15T15:06:40Z
    // Stands still until it is told otherwise. Both the sources and the history store refer to
    // this object, so it has to live as long as they do.
    ManualClock clock{now};
    fs::path historyPath = fs::path(test::homeDir()) / "registry-history.sqlite";
    McpTools::Sources sources;
    // Handed to the tools anew at each call, so a test may change it in between and the next
    // answer follows.
    korv::McpSamplingState::Copy sampled;
    std::vector<ProcessSample> scanned;  // what the project scanner was given

    // The fixture replaces each source with a fixed answer, most of them empty, before any tool
    // runs. The callbacks that capture this are valid for as long as the fixture is.
    void SetUp() override {
        // A file left by an earlier run would bring its records into this one.
        fs::remove(historyPath);
        sources.cacheFolder = fs::path(test::homeDir()) / "registry-cache";
        sources.clock = &clock;
        // Opens a store on the test's own file for whoever asks, dated by the manual clock.
        sources.openHistory = [this] { return std::make_unique<HistoryStore>(historyPath, clock); };
        sources.crashReports = [](double) { return CrashReports::Scan{}; };
        sources.measureSystemData = [] { return std::vector<SystemDataBreakdown::Group>{}; };
        sources.runningBundleIDs = [] { return std::set<std::string>{}; };
        StartupItem item;
        item.label = "syncer";
        item.ownerName = "Syncer";
        // Captures the item by value, because the local variable is gone by the time a tool asks
        // for it.
        sources.startupItems = [item](const McpTools::StartupQuery&) {
            return StartupScan{{item}, true, true};
        };
        sources.privacy.captures = [] { return std::optional<std::vector<platform::AudioCapture>>(); };
        sources.privacy.cameras = [] { return std::vector<platform::CameraUse>{}; };
        sources.privacy.runningApps = [] { return std::vector<PrivacyReader::Client>{}; };
        sources.privacy.resolve = [](std::int32_t pid, const std::optional<std::string>&) {
            return PrivacyReader::Client{"x", std::nullopt, pid};
        };
        // Notes what it was given before it returns a fixed project, so a test can check both the
        // way in and the way out.
        sources.scanProjects = [this](const std::vector<ProcessSample>& processes) {
            scanned = processes;
            return std::vector<Project>{Project{"/home/u/site", "site", {}}};
        };
        sampled.latest.date = now - 1;
        // Not 0, which would mark a first reading without rates.
        sampled.latest.interval = 2;
        // Two processes in one group and one in the other, so that the order across groups can be
        // checked.
        sampled.latest.apps = {appGroup("Alpha", {member(10, "alpha"), member(11, "alpha-helper")}),
                               appGroup("Beta", {member(20, "beta")})};
        sampled.cpuSeries = {5, 6};
    }
    void TearDown() override { fs::remove(historyPath); }

    // For calls that are meant to succeed: a missing answer or a failure is reported under the
    // tool's name. The test then goes on with a null value instead of reading an empty optional.
    // It drops the notes, so tests about notes or failures use McpTools::call directly.
    json call(const std::string& name, const json& args = json::object()) {
        const auto answer = McpTools::call(name, args, sampled, sources);
        EXPECT_TRUE(answer && !answer->failure) << name;
        return answer ? answer->value : json();
    }
};

TEST_F(McpRegistry, EveryListedToolAnswersAndNoOtherNameDoes) {
    const auto definitions = McpTools::definitions();
    // Has to be raised or lowered along with the registry when a tool is added or taken out.
    ASSERT_EQ(definitions.size(), 19u);
    std::set<std::string> names;
    for (const auto& d : definitions) {
        const std::string name = d["name"];
        // insert() gives false in second when the name is in the set already.
        EXPECT_TRUE(names.insert(name).second) << name << " is listed twice";
        // Called without arguments, so each tool in the list has to manage with its defaults.
        const auto value = call(name);
        EXPECT_TRUE(value.is_object() || value.is_array()) << name;
    }
    // Names are matched exactly: a capital letter, a trailing blank or a line break makes another
    // name, and a protocol method is not a tool.
    for (const char* unknown : {"", "Crashes", "crashes ", "tools/list", "get_overview\n"})
        EXPECT_FALSE(McpTools::call(unknown, json::object(), sampled, sources)) << unknown;
}

// An app's processes come busiest first, whatever order the sampler found them in.
TEST_F(McpRegistry, AppProcessesComeBusiestFirst) {
    // A reference to the vector, not to an element, so it stays good when push_back moves the
    // processes to new memory.
    auto& alpha = sampled.latest.apps[0].processes;
    alpha.push_back(member(12, "alpha-worker"));
    // Pids 10, 11 and 12 get 55, 50 and 91. Busiest first is then 12, 10, 11, which is neither the
    // order of the pids nor its reverse.
    alpha[0].cpuPercent = 55;
    alpha[1].cpuPercent = 50;
    alpha[2].cpuPercent = 91;
    std::vector<int> pids;
    for (const auto& p : call("app_processes", {{"app", "alpha"}})) pids.push_back(p["pid"].get<int>());
    EXPECT_EQ(pids, (std::vector<int>{12, 10, 11}));
}

// The own tools read the state copied for the call, not a sampler of their own.
TEST_F(McpRegistry, OwnToolsAnswerFromTheCopiedSamplingState) {
    EXPECT_EQ(call("get_overview")["date"], "2025-06-15T15:06:39Z");
    EXPECT_EQ(call("top_apps", {{"limit", 1}}).size(), 1u);
    // Its network figures leave UDP out, and the answer says so beside the bare array.
    const auto top = McpTools::call("top_apps", json::object(), sampled, sources).value();
    ASSERT_EQ(top.notes.size(), 1u);
    EXPECT_EQ(top.notes[0],
              "network_in, network_out: An app's rate counts its TCP traffic only: Linux keeps no "
              "byte counts for UDP sockets.");
    // Ended processes' time that no app could take is told beside the apps, not spread over them.
    sampled.latest.unattributedCpuPercent = 12.5;
    const auto told = McpTools::call("top_apps", json::object(), sampled, sources).value();
    // The note on the network is there in any case; the one on ended processes joins it because
    // the figure is no longer 0.
    ASSERT_EQ(told.notes.size(), 2u);
    EXPECT_EQ(
        told.notes[1],
        "cpu: processes that ended used 12.5% of one core that could not be given to an app (no reading "
        "placed them in one); no app's figure includes it.");
    // Back to 0, so that the rest of the test runs on the state as it was set up.
    sampled.latest.unattributedCpuPercent = 0;
    // Part of a name in another case is enough: "ALP" finds Alpha and its two processes.
    const auto processes = call("app_processes", {{"app", "ALP"}});
    ASSERT_EQ(processes.size(), 2u);
    EXPECT_EQ(processes[1]["pid"], 11);
    EXPECT_EQ(call("diagnose").size(), 4u);

    // This tool passes the processes of the copied state to the scanner, which the fixture has
    // recorded in scanned.
    const auto servers = call("dev_servers");
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0]["name"], "site");
    ASSERT_EQ(scanned.size(), 3u) << "the processes of every app, group after group";
    // Alpha's 10 and 11 come first, then Beta's 20, so index 2 is the first process of the second
    // group.
    EXPECT_EQ(scanned[0].pid, 10);
    EXPECT_EQ(scanned[2].pid, 20);

    // The store is new and empty; the tool still answers, and repeats the range it was asked for.
    EXPECT_EQ(call("history", {{"range", "7d"}})["range"], "7d");
    const auto items = call("startup_items");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["label"], "syncer");
}

// Arguments that are not an object count as none, through the protocol as well as directly.
TEST_F(McpRegistry, ArgumentsOfAnotherKindTakeTheDefaults) {
    // An array in place of an object gives the same answer as no arguments at all. Both calls read
    // the same copied state, so they can be compared whole.
    EXPECT_EQ(call("top_apps", json::array({1, 2})), call("top_apps"));
    // The start callback does nothing, since the readings come from the fixture and not from a
    // running sampler.
    korv::McpProtocol protocol({[] {},
                                []() -> const std::vector<json>& {
                                    // Static, because the callback returns a reference that has to
                                    // stay valid after it has returned.
                                    static const auto list = McpTools::definitions();
                                    return list;
                                },
                                [this](const std::string& name, const json& args) {
                                    return McpTools::call(name, args, sampled, sources);
                                }});
    // "alpha" would find an app if it were taken as the query. As a bare string it is dropped, and
    // the tool then has no name to look for.
    const auto reply = protocol.handle(
        R"({"id":3,"method":"tools/call","params":{"name":"app_processes","arguments":"alpha"}})");
    ASSERT_TRUE(reply);
    const auto text = json::parse(*reply)["result"]["content"][0]["text"].get<std::string>();
    EXPECT_EQ(json::parse(text), json::array()) << "no query matches no app";
}

// A tool whose source throws is answered as that tool's failure, whatever it throws, and the server answers
// the next request.
TEST_F(McpRegistry, AToolThatThrowsIsAnsweredAsItsFailure) {
    // Each case pairs something that throws with the exact text the client is to read.
    struct Case {
        const char* what;
        std::function<void()> fail;
        const char* text;
    };
    const Case cases[] = {
        {"an error with a reason", [] { throw std::runtime_error("disk on fire"); },
         "The tool crashes failed: disk on fire"},
        {"a file system error",
         [] {
             // The expected text is longer than this message, because what() of a file system
             // error adds its own prefix and the words for the error code.
             throw fs::filesystem_error("cannot get current path",
                                        std::make_error_code(std::errc::no_such_file_or_directory));
         },
         "The tool crashes failed: filesystem error: cannot get current path: No such file or directory"},
        {"something that is no exception", [] { throw 42; }, "The tool crashes failed: an unknown error"},
    };
    // One protocol serves all the cases, so it also has to come through the failures of the
    // earlier ones.
    korv::McpProtocol protocol({[] {},
                                []() -> const std::vector<json>& {
                                    static const auto list = McpTools::definitions();
                                    return list;
                                },
                                [this](const std::string& name, const json& args) {
                                    return McpTools::call(name, args, sampled, sources);
                                }});
    for (const auto& c : cases) {
        // Swapped after the protocol was made, which works because the protocol's callback reaches
        // sources through this at each call. The reference to c is good for this round, and the
        // next round puts a new callback in its place.
        sources.crashReports = [&c](double) -> CrashReports::Scan {
            c.fail();
            // Needed for the return type only; each fail() throws before this is reached.
            return {};
        };
        const auto answer = McpTools::call("crashes", json::object(), sampled, sources);
        // There must be an answer even so: an empty one would mean that no tool has this name.
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(answer->failure, std::optional<std::string>(c.text)) << c.what;

        const auto reply = protocol.handle(R"({"id":1,"method":"tools/call","params":{"name":"crashes"}})");
        ASSERT_TRUE(reply) << c.what;
        // The failure travels inside "result", marked with isError, and not as a JSON-RPC error.
        // To the protocol the request itself was in order.
        const auto result = json::parse(*reply)["result"];
        EXPECT_EQ(result["isError"], true) << c.what;
        EXPECT_EQ(result["content"][0]["text"], c.text) << c.what;
        // Another tool, asked through the same protocol right after the failure, has to answer as
        // usual.
        const auto next = protocol.handle(R"({"id":2,"method":"tools/call","params":{"name":"top_apps"}})");
        ASSERT_TRUE(next) << c.what;
        EXPECT_FALSE(json::parse(*next)["result"].contains("isError")) << c.what;
    }
}

}  // namespace
}  // namespace korvista
