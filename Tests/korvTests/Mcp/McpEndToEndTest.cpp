// Runs the built korv as an MCP server over pipes, as a client would.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "OddlyNamedProcess.hpp"

namespace {

struct Run {
    std::string output;
    int status = -1;
};

// Writes `input` to `korv mcp`, closes its standard input and collects everything it prints.
Run runKorvMcp(const std::string& input) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
        const std::string korv = std::string(KORVISTA_BINARY_DIR) + "/Sources/korv";
        ::execl(korv.c_str(), "korv", "mcp", static_cast<char*>(nullptr));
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

TEST(KorvMcp, EmptyInputEndsWithStatusZero) {
    const auto run = runKorvMcp("");
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_EQ(run.output, "");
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
