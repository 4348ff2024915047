// Runs the built korv as an MCP server over pipes, as a client would.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "KorvistaCore/Storage/DiskIndexCache.hpp"
#include "OddlyNamedProcess.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Base/Spawn.hpp"
#include "Support/AsNobody.hpp"
#include "Support/RecordingHelper.hpp"
#include "Support/TempTree.hpp"
#include "Support/Waiting.hpp"

namespace {

const std::string kKorv = std::string(KORVISTA_BINARY_DIR) + "/Sources/korv";

struct Run {
    std::string output;
    int status = -1;
};

// Writes `input` to `korv mcp`, closes its standard input and collects everything it prints. With
// `goneFolder`, korv runs in that folder, removed before it starts.
Run runKorvMcp(const std::string& input, const char* goneFolder = nullptr) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (goneFolder != nullptr && (::chdir(goneFolder) != 0 || ::rmdir(goneFolder) != 0)) ::_exit(126);
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
        ::execl(kKorv.c_str(), "korv", "mcp", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    std::thread writer([&] {
        std::string_view rest = input;
        while (!rest.empty()) {
            const ssize_t n = ::write(in[1], rest.data(), rest.size());
            if (n <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ::close(in[1]);
    });
    Run run;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) run.output.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    writer.join();
    ::waitpid(pid, &run.status, 0);
    return run;
}

std::vector<nlohmann::json> lines(const std::string& text) {
    std::vector<nlohmann::json> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto nl = text.find('\n', start);
        out.push_back(nlohmann::json::parse(text.substr(start, nl - start)));
        start = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

}  // namespace

TEST(KorvMcp, AnswersRequestsSentInOneWriteAndEndsWithInput) {
    const std::string input =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
        "\r\n"
        R"({"jsonrpc":"2.0","id":"three","method":"tools/call","params":{"name":"get_overview"}})"
        "\n";
    const auto run = runKorvMcp(input);
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    const auto replies = lines(run.output);
    ASSERT_EQ(replies.size(), 3u) << run.output;
    EXPECT_EQ(replies[0]["result"]["protocolVersion"], "2025-06-18");
    EXPECT_EQ(replies[1]["id"], 2);
    EXPECT_FALSE(replies[1]["result"]["tools"].empty());
    EXPECT_EQ(replies[2]["id"], "three");
    const auto overview =
        nlohmann::json::parse(replies[2]["result"]["content"][0]["text"].get<std::string>());
    EXPECT_GT(overview["memory"]["total"].get<double>(), 0);
}

// korv's MCP server tells the project's version as the build declares it (the root CMakeLists.txt).
TEST(KorvMcp, TellsTheBuildVersion) {
    const auto run = runKorvMcp(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"
                                "\n");
    const auto replies = lines(run.output);
    ASSERT_EQ(replies.size(), 1u) << run.output;
    EXPECT_EQ(replies[0]["result"]["serverInfo"]["version"], std::string(KORVISTA_PROJECT_VERSION));
}

// As a user who may not read root's storage counters, korv's MCP server gives root's tool unmeasured disk
// rates (null) while no helper answers; once a helper answers, it asks the helper for root's processes and
// ranks the tool by the rates of its counters. The helper answers about the tool alone, at once, each
// answer's counters grown by a fixed step: the rates read in the steps' ratio whatever the interval. The
// tool's name is this run's own, so no other run's process joins its app.
TEST(KorvMcp, AnotherUsersStorageComesFromTheHelperWhereItAnswers) {
    const auto nobody = korvista::test::Nobody::find();
    if (!nobody) GTEST_SKIP() << "needs root to run korv as another user";
    const std::string name = "helped-" + std::to_string(::getpid());
    korvista::test::SessionTool tool(name);  // root's
    ASSERT_TRUE(tool.running());
    korvista::test::NobodyFolder folder(*nobody);
    ASSERT_FALSE(folder.path().empty());
    const auto socket = (folder.path() / "helper.sock").string();
    // The apps ranked by their disk rates, as many as the tool gives: the measured ones first.
    const std::string request =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"top_apps","arguments":)"
        R"({"metric":"disk","limit":100,"include_system":true}}})";
    const auto toolApp = [&] {
        korvista::platform::SpawnOptions options;
        options.timeoutSeconds = 120;
        options.environment = {{"KORVISTA_HELPER_SOCKET", socket}};
        // The request on korv's standard input, which ends after it.
        const auto r = korvista::platform::spawn(
            nobody->command({"/bin/sh", "-c", R"(printf '%s\n' "$1" | exec "$0" mcp)", kKorv, request}),
            options);
        EXPECT_EQ(r.exitStatus, 0) << r.errorOutput;
        const auto replies = lines(r.output);
        if (replies.size() != 1u) {
            ADD_FAILURE() << "one reply: " << r.output;
            return nlohmann::json::object();
        }
        const auto apps =
            nlohmann::json::parse(replies[0]["result"]["content"][0]["text"].get<std::string>());
        for (const auto& app : apps)
            if (app["name"] == name) return app;
        ADD_FAILURE() << "no app " << name << ": " << apps;
        return nlohmann::json::object();
    };
    const auto unhelped = toolApp();
    EXPECT_TRUE(unhelped["disk_read"].is_null()) << unhelped;
    EXPECT_TRUE(unhelped["disk_write"].is_null()) << unhelped;

    korvista::test::RecordingHelper helper(socket, {tool.copyPid()});
    ASSERT_TRUE(helper.listening());
    const auto helped = toolApp();
    EXPECT_TRUE(helper.asked(nobody->uid, kKorv, tool.copyPid()));
    ASSERT_TRUE(helped["disk_read"].is_number() && helped["disk_write"].is_number()) << helped;
    const auto read = helped["disk_read"].get<double>();
    const auto written = helped["disk_write"].get<double>();
    EXPECT_EQ(helped["process_count"], 1) << helped;
    EXPECT_GT(written, 0) << helped;
    EXPECT_NEAR(read / written,
                static_cast<double>(korvista::test::RecordingHelper::kReadPerAnswer) /
                    static_cast<double>(korvista::test::RecordingHelper::kWrittenPerAnswer),
                1e-3)
        << helped;
}

TEST(KorvMcp, EmptyInputEndsWithStatusZero) {
    const auto run = runKorvMcp("");
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_EQ(run.output, "");
}

// On a captured laptop that is only warm, diagnose names the zone near its trip and claims no slowdown.
TEST(KorvMcp, DiagnoseOnAWarmCaptureClaimsNoSlowdown) {
    const auto tree = std::filesystem::path(KORVISTA_FIXTURES) / "Power" / "thermal-warm";
    ASSERT_EQ(::setenv("KORVISTA_SYSFS_ROOT", tree.c_str(), 1), 0);
    const auto run =
        runKorvMcp(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"diagnose"}})"
                   "\n");
    ::unsetenv("KORVISTA_SYSFS_ROOT");
    const auto replies = lines(run.output);
    ASSERT_EQ(replies.size(), 1u) << run.output;
    const auto verdict = nlohmann::json::parse(replies[0]["result"]["content"][0]["text"].get<std::string>());
    nlohmann::json heat;
    for (const auto& f : verdict["findings"])
        if (f["id"] == "thermal") heat = f;
    ASSERT_TRUE(heat.is_object()) << verdict;
    EXPECT_EQ(heat["detail"],
              "TCPU is within 10 °C of its first trip point. Linux is not slowing anything down yet.");
    for (const auto& f : verdict["findings"]) EXPECT_NE(f["id"], "kernel-task") << f;
}

// A drive at its critical alarm while every zone and the processor are at 45 °C: the overview tells the
// computer's state as Normal, and diagnose tells the drive's heat as the drive's.
TEST(KorvMcp, ADrivesAlarmIsNotTheComputersHeat) {
    const auto tree = std::filesystem::path(KORVISTA_FIXTURES) / "Power" / "thermal-drive-hot";
    ASSERT_EQ(::setenv("KORVISTA_SYSFS_ROOT", tree.c_str(), 1), 0);
    const auto run =
        runKorvMcp(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_overview"}})"
                   "\n"
                   R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"diagnose"}})"
                   "\n");
    ::unsetenv("KORVISTA_SYSFS_ROOT");
    const auto replies = lines(run.output);
    ASSERT_EQ(replies.size(), 2u) << run.output;
    const auto text = [&](std::size_t i) {
        return nlohmann::json::parse(replies[i]["result"]["content"][0]["text"].get<std::string>());
    };
    const auto overview = text(0);
    EXPECT_EQ(overview["temperatures"]["cpu"], 45) << overview;
    EXPECT_EQ(overview["thermal"], "Normal") << overview;
    const auto verdict = text(1);
    nlohmann::json heat;
    for (const auto& f : verdict["findings"])
        if (f["id"] == "thermal") heat = f;
    ASSERT_TRUE(heat.is_object()) << verdict;
    EXPECT_EQ(heat["title"], "A drive (nvme) is too hot");
}

// A process named with bytes that are not UTF-8 leaves every answer whole, its name repaired; the busiest
// apps with default arguments are this session's tools, not the system group.
TEST(KorvMcp, NamesThatAreNotUtf8LeaveTheAnswersWhole) {
    korvista::test::OddlyNamedProcess odd;
    ASSERT_TRUE(odd.running());
    const std::string input =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"top_apps"}})"
        "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"top_apps","arguments":{"limit":100}}})"
        "\n"
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"app_processes","arguments":{"app":"odd"}}})"
        "\n";
    const auto run = runKorvMcp(input);
    const auto replies = lines(run.output);
    ASSERT_EQ(replies.size(), 3u) << run.output;
    const auto text = [&](int i) {
        return nlohmann::json::parse(
            replies[static_cast<std::size_t>(i)]["result"]["content"][0]["text"].get<std::string>());
    };
    const auto top = text(0);
    ASSERT_TRUE(top.is_array()) << top;
    EXPECT_FALSE(top.empty());
    for (const auto& app : top) EXPECT_NE(app["kind"], "system") << app;

    bool listed = false;
    for (const auto& app : text(1))
        listed = listed || app["name"] == korvista::test::OddlyNamedProcess::kShownName;
    EXPECT_TRUE(listed) << replies[1];

    // Other test runs on this machine may have odd processes of their own: only this run's copy is counted.
    const std::string folder = odd.program().parent_path().string() + "/";
    std::vector<nlohmann::json> ours;
    for (const auto& p : text(2))
        if (p["path"].is_string() && p["path"].get<std::string>().starts_with(folder)) ours.push_back(p);
    ASSERT_EQ(ours.size(), 1u) << text(2);
    EXPECT_EQ(ours[0]["name"], korvista::test::OddlyNamedProcess::kShownName);
    EXPECT_TRUE(ours[0]["path"].get<std::string>().ends_with(korvista::test::OddlyNamedProcess::kShownName));
}

// A generated home whose map the core built and saved: korv answers storage_map from it, and find_duplicates
// finds the groups jdupes finds on the same tree.
TEST(KorvMcp, StorageToolsOnAGeneratedHome) {
    namespace fs = std::filesystem;
    const auto jdupesTool = korvista::test::toolPath("jdupes");
    if (jdupesTool.empty()) GTEST_SKIP() << "jdupes is not installed (scripts/setup)";
    korvista::test::TempTree tree;
    const fs::path home = tree.root().path("/home/someone");
    const fs::path cache = tree.root().path("/cache");
    const auto blob = [](std::size_t size, char seed) {
        std::string s(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            s[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(seed)) % 251);
        return s;
    };
    const std::vector<std::pair<std::string, std::string>> files{
        {"Videos/a.mkv", blob(3'000'000, 1)},         {"Downloads/a-copy.mkv", blob(3'000'000, 1)},
        {"Documents/a.mkv", blob(3'000'000, 1)},      {"Music/album.flac", blob(2'000'000, 2)},
        {"Downloads/album.flac", blob(2'000'000, 2)}, {"Videos/variant.flac", blob(2'000'000, 3)},
        {"Documents/p/x.pdf", blob(1'200'000, 4)},    {"Documents/x.pdf", blob(1'200'000, 4)},
        {"Documents/small.txt", blob(1000, 5)},       {"Documents/small-copy.txt", blob(1000, 5)}};
    for (const auto& [path, content] : files) {
        fs::create_directories((home / path).parent_path());
        std::ofstream(home / path, std::ios::binary) << content;
    }
    const std::string savedHome = std::getenv("HOME"), savedCache = std::getenv("XDG_CACHE_HOME");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    korvista::DiskIndex::build(home)->save(
        korvista::DiskIndexCache::home(korvista::DiskIndexCache::folder()).cacheURL);
    const auto run = runKorvMcp(
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"storage_map","arguments":{"limit":2}}})"
        "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"find_duplicates","arguments":{"min_mb":1}}})"
        "\n");
    ::setenv("HOME", savedHome.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", savedCache.c_str(), 1);
    const auto replies = lines(run.output);
    ASSERT_EQ(replies.size(), 2u) << run.output;
    const auto text = [&](std::size_t i) {
        return nlohmann::json::parse(replies[i]["result"]["content"][0]["text"].get<std::string>());
    };
    const auto map = text(0);
    EXPECT_EQ(map["available"], true) << map;
    EXPECT_EQ(map["root"], home.string());
    EXPECT_EQ(map["file_count"], files.size());
    EXPECT_EQ(map["children_total"], 4);
    EXPECT_EQ(map["children"].size(), 2u);

    const auto duplicates = text(1);
    EXPECT_EQ(duplicates["partial"], false);
    std::set<std::set<std::string>> ours;
    for (const auto& group : duplicates["groups"]) {
        std::set<std::string> paths;
        for (const auto& f : group["files"]) paths.insert(f["path"].get<std::string>());
        ours.insert(paths);
    }
    // jdupes prints groups of paths separated by blank lines; the 1000-byte pair lies under the 1 MB minimum.
    korvista::platform::SpawnOptions options;
    options.timeoutSeconds = 60;
    const auto jdupes =
        korvista::platform::spawn({jdupesTool, "-r", "-q", "-X", "size+=:1000000", home.string()}, options);
    ASSERT_TRUE(jdupes.exited()) << jdupes.errorOutput;
    std::set<std::set<std::string>> theirs;
    std::set<std::string> group;
    std::istringstream in(jdupes.output);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty())
            group.insert(line);
        else if (!group.empty())
            theirs.insert(std::exchange(group, {}));
    }
    if (!group.empty()) theirs.insert(group);
    EXPECT_EQ(theirs.size(), 3u) << jdupes.output;
    EXPECT_EQ(ours, theirs);
}

// Without a working folder a relative root cannot be resolved: each map tool says so as its own failure,
// and the server answers the next request and ends normally.
TEST(KorvMcp, ToolsThatFailInAWorkingFolderThatIsGoneLeaveTheServerRunning) {
    korvista::test::TempTree tree;
    const std::string gone = (tree.root().base() / "gone").string();
    std::filesystem::create_directories(gone);
    std::string input;
    int id = 0;
    for (const char* tool : {"storage_map", "what_grew", "find_duplicates"})
        input += R"({"jsonrpc":"2.0","id":)" + std::to_string(++id) +
                 R"(,"method":"tools/call","params":{"name":")" + tool +
                 R"(","arguments":{"root":"media/backup"}}})" + "\n";
    input += R"({"jsonrpc":"2.0","id":9,"method":"ping"})"
             "\n";
    const auto run = runKorvMcp(input, gone.c_str());
    ASSERT_TRUE(WIFEXITED(run.status)) << "signal " << WTERMSIG(run.status);
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    const auto replies = lines(run.output);
    ASSERT_EQ(replies.size(), 4u) << run.output;
    const char* tools[] = {"storage_map", "what_grew", "find_duplicates"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(replies[i]["id"], i + 1);
        EXPECT_EQ(replies[i]["result"]["isError"], true) << replies[i];
        EXPECT_TRUE(replies[i]["result"]["content"][0]["text"].get<std::string>().starts_with(
            std::string("The tool ") + tools[i] + " failed: "))
            << replies[i];
    }
    EXPECT_EQ(replies[3],
              (nlohmann::json{{"jsonrpc", "2.0"}, {"id", 9}, {"result", nlohmann::json::object()}}));
}
