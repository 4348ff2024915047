#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>

#include "Korvista/Models/Network/HostNames.hpp"
#include "Korvista/Models/Processes/InspectorRules.hpp"
#include "Korvista/Models/Processes/ProcessInspector.hpp"
#include "Korvista/Models/Window/SnapshotRunnerRules.hpp"
#include "KorvistaCore/Format/Format.hpp"

using namespace korvista;

TEST(ProcessInspector, ParsesConnectionsInBothModes) {
    const std::string text =
        "p812\nf12\nPTCP\nn192.168.1.5:52344->203.0.113.10:443\nTST=ESTABLISHED\nTQR=0\nTQS=0\n"
        "f13\nPUDP\nn*:5353\nf14\nPTCP\nn*:8080\nTST=LISTEN\nf15\nPUDP\nn10.0.0.2:5000->10.0.0.9:53\n"
        "pabc\nf3\nPTCP\nn1.1.1.1:1->2.2.2.2:2\nTST=ESTABLISHED\n"
        "p900\nf4\nPTCP\nn[fe80::1%en0]:5000->[2001:db8::5]:443\nTST=ESTABLISHED\n";
    const auto all = ProcessInspector::parseConnections(text, false);
    ASSERT_EQ(all.at(812).size(), 4u);
    const auto& tcp = all.at(812)[0];
    EXPECT_EQ(tcp.local, "192.168.1.5:52344");
    EXPECT_EQ(tcp.remote, "203.0.113.10:443");
    EXPECT_EQ(tcp.state, "ESTABLISHED");
    EXPECT_EQ(tcp.id, "812 TCP 192.168.1.5:52344 203.0.113.10:443 ESTABLISHED 0");
    EXPECT_EQ(all.at(812)[1].id, "812 UDP *:5353   1");
    EXPECT_EQ(all.count(-1), 0u);  // the records after a bad pid line disappear
    EXPECT_EQ(all.at(900)[0].remote, "[2001:db8::5]:443");

    const auto established = ProcessInspector::parseConnections(text, true);
    ASSERT_EQ(established.at(812).size(), 2u);  // the TCP one and the UDP one with a remote
    EXPECT_EQ(established.at(812)[1].proto, "UDP");
    EXPECT_EQ(established.at(812)[1].id.back(), '1');
}

TEST(ProcessInspector, OpenFilesAndStartTimes) {
    std::string text =
        "p1\nfcwd\ntDIR\nn/home\nf3\ntREG\nn/home/u/a.db\nf4\ntREG\nn/dev/null\nf5\ntCHR\nn/x\nf6\ntREG\nn\n"
        "f7\nn/after-no-type\n";
    for (int i = 0; i < 210; ++i) text += "f9\ntREG\nn/f" + std::to_string(i) + "\n";
    const auto files = ProcessInspector::parseOpenFiles(text);
    ASSERT_EQ(files.size(), 200u);
    EXPECT_EQ(files[0], "/home/u/a.db");
    EXPECT_EQ(files[1], "/f0");

    ASSERT_EQ(setenv("TZ", "UTC", 1), 0);
    tzset();
    EXPECT_EQ(ProcessInspector::parsePsStart("Mon Jan  5 09:12:34 2026\n"), 1767604354.0);
    EXPECT_FALSE(ProcessInspector::parsePsStart(""));
    EXPECT_FALSE(ProcessInspector::parsePsStart("yesterday"));

    EXPECT_FALSE(ProcessInspector::hasAppleAnchor("anchor apple generic and certificate leaf"));
    EXPECT_TRUE(ProcessInspector::hasAppleAnchor("anchor apple generic or anchor apple"));
    EXPECT_TRUE(ProcessInspector::hasAppleAnchor("identifier x and anchor apple and y"));
    EXPECT_EQ(ProcessInspector::lastComponent(std::string("/usr/bin/bash")), "bash");
    EXPECT_FALSE(ProcessInspector::lastComponent(std::string("/")));
    EXPECT_FALSE(ProcessInspector::lastComponent(std::nullopt));
}

TEST(ProcessInspector, ReadsItselfAndAGoneProcess) {
    auto env = ProcessInspector::Environment::system();
    env.lsof = [](const std::vector<std::string>&) { return std::string(); };
    const auto me = ProcessInspector::details(static_cast<std::int32_t>(::getpid()), env);
    ASSERT_TRUE(me.executable);
    EXPECT_FALSE(me.arguments.empty());
    EXPECT_TRUE(me.startTime);
    EXPECT_FALSE(me.user.empty());
    EXPECT_FALSE(me.parentChain.empty());
    EXPECT_FALSE(me.signature);

    // A pid nobody has: what an ended process gives.
    env.listProcesses = [] { return std::vector<ProcessSampler::Listed>{}; };
    const auto gone = ProcessInspector::details(0x3ffffff0, env);
    EXPECT_FALSE(gone.executable);
    EXPECT_TRUE(gone.user.empty());
    EXPECT_FALSE(gone.startTime);
    EXPECT_TRUE(gone.parentChain.empty());
    EXPECT_TRUE(gone.openFiles.empty());
    EXPECT_TRUE(gone.connections.empty());
}

TEST(InspectorRules, MasksSecretsAndShortensOnlyTheWholeHomeFolder) {
    EXPECT_EQ(
        InspectorRules::commandLine({"/usr/bin/app", "--token", "abc", "--password=hunter2", "API_KEY=xyz",
                                     "https://user:pw@example.org/x", "plain", "--verbose"}),
        "/usr/bin/app --token \u2022\u2022\u2022 --password=\u2022\u2022\u2022 API_KEY=\u2022\u2022\u2022 "
        "https://\u2022\u2022\u2022@example.org/x plain --verbose");
    EXPECT_EQ(InspectorRules::commandLine({"tool", "ghp_abcdefghijklmnopqrstuvwxyz0123456789"}),
              "tool \u2022\u2022\u2022");
    EXPECT_EQ(
        InspectorRules::commandLine({"tool", "--output=/a/very/long/path/that/stays/whole/in/the/inspector"}),
        "tool --output=/a/very/long/path/that/stays/whole/in/the/inspector");

    EXPECT_EQ(InspectorRules::homeShortened("/home/ann/Library/Caches/x.db", "/home/ann"),
              "~/Library/Caches/x.db");
    EXPECT_EQ(InspectorRules::homeShortened("/home/ann", "/home/ann/"), "~");
    EXPECT_EQ(InspectorRules::homeShortened("/home/ann2/x", "/home/ann"), "/home/ann2/x");
    EXPECT_EQ(InspectorRules::homeShortened("/data/home/ann/x", "/home/ann"), "/data/home/ann/x");
    EXPECT_EQ(InspectorRules::homeShortened("/etc/x", "/"), "/etc/x");
}

TEST(InspectorRules, SectionsAndTexts) {
    Format::setLocale(std::nullopt);
    ProcessDetails gone;
    gone.pid = 5;
    const auto rows = InspectorRules::identityRows(gone);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (InspectorRules::Row{"Executable", "\u2013"}));
    EXPECT_EQ(rows[1], (InspectorRules::Row{"User", ""}));
    EXPECT_EQ(InspectorRules::connectionsTitle(0), "Network connections (0)");
    EXPECT_EQ(InspectorRules::openFilesTitle(200), "Open files (200)");
    EXPECT_EQ(InspectorRules::chainText({{611, "Terminal"}, {1, "launchd"}}),
              "Terminal (611)  \u203a  launchd (1)");
    EXPECT_EQ(InspectorRules::coresText(0.734), "73 % on performance cores, 27 % on efficiency cores");

    CodeSignature apple;
    apple.isApple = true;
    apple.isNotarized = true;
    EXPECT_EQ(InspectorRules::signatureRows(apple).front().value, "The system");
    EXPECT_EQ(InspectorRules::signatureRows(apple).back().value, "Part of Linux");
    CodeSignature undecided;
    EXPECT_EQ(InspectorRules::signatureRows(undecided).size(), 2u);
    EXPECT_TRUE(InspectorRules::signatureRows(std::nullopt).empty());

    ProcessSample p;
    p.pid = 5;
    p.cpuPercent = 153.4;
    p.cycleRate = 2e6;
    p.instructionRate = 3e6;
    EXPECT_EQ(InspectorRules::liveRows(p).front().value, "153%");
    EXPECT_EQ(InspectorRules::liveRows(p).back(), (InspectorRules::Row{"Instructions per cycle", "1.50"}));
    p.hasDetails = false;
    EXPECT_TRUE(InspectorRules::liveRows(p).empty());
    EXPECT_TRUE(InspectorRules::liveRows(std::nullopt).empty());

    Connection c;
    c.remote = "203.0.113.10:443";
    EXPECT_EQ(InspectorRules::remoteText(c, {}), "203.0.113.10:443");
    EXPECT_EQ(InspectorRules::remoteText(c, {{"203.0.113.10:443", "host:443"}}), "host:443");
}

TEST(HostNames, LooksUpEachTextOnceAndCachesOnlyAnswers) {
    HostNames::clearCache();
    std::multiset<std::string> asked;
    std::mutex m;
    const HostNames::Resolver resolver = [&](const std::string& host) -> std::optional<std::string> {
        std::lock_guard<std::mutex> g(m);
        asked.insert(host);
        if (host == "203.0.113.10") return "web.example";
        if (host == "2001:db8::5") return "six.example";
        return std::nullopt;
    };
    auto names = HostNames::resolve(
        {"203.0.113.10:443", "203.0.113.10:443", "", "[2001:db8::5]:443", "198.51.100.1"}, resolver);
    EXPECT_EQ(names, (std::map<std::string, std::string>{{"203.0.113.10:443", "web.example:443"},
                                                         {"[2001:db8::5]:443", "six.example:443"}}));
    EXPECT_EQ(asked.count("203.0.113.10"), 1u);
    EXPECT_EQ(asked.count(""), 1u);
    // Answers come from the cache; failures are asked again.
    names = HostNames::resolve({"203.0.113.10:443", "198.51.100.1"}, resolver);
    EXPECT_EQ(asked.count("203.0.113.10"), 1u);
    EXPECT_EQ(asked.count("198.51.100.1"), 2u);
    EXPECT_EQ(HostNames::split("198.51.100.1"), (std::pair<std::string, std::string>{"198.51.100.1", ""}));
    EXPECT_EQ(HostNames::split("[2001:db8::5]:443"),
              (std::pair<std::string, std::string>{"2001:db8::5", "443"}));
    // Texts that are no numeric address never reach a resolver's network query.
    EXPECT_FALSE(HostNames::systemResolver("*"));
    EXPECT_FALSE(HostNames::systemResolver(""));
    EXPECT_FALSE(HostNames::systemResolver("example.org"));
    HostNames::clearCache();
}

TEST(SnapshotRunnerRules, Variables) {
    namespace R = SnapshotRunnerRules;
    EXPECT_EQ(R::pages(std::nullopt).size(), 20u);
    EXPECT_EQ(R::pages(std::string("")), (std::vector<std::string>{}));
    EXPECT_EQ(R::pages(std::string(",,")), (std::vector<std::string>{}));
    EXPECT_EQ(R::pages(std::string("storage,,overview")), (std::vector<std::string>{"storage", "overview"}));
    EXPECT_EQ(R::pages(std::string(" overview")), (std::vector<std::string>{" overview"}));
    EXPECT_EQ(R::seconds(std::string("abc"), 12), 12);
    EXPECT_EQ(R::seconds(std::string("0.5"), 12), 0.5);
    EXPECT_EQ(R::seconds(std::string("-3"), 12), -3);
    EXPECT_EQ(R::seconds(std::string(" 2"), 12), 12);
    EXPECT_EQ(R::seconds(std::string("12s"), 2), 2);
    EXPECT_EQ(R::seconds(std::nullopt, 2), 2);
    using Size = std::optional<std::pair<double, double>>;
    EXPECT_EQ(R::windowSize(std::string("1200x800")), (Size{{1200, 800}}));
    EXPECT_EQ(R::windowSize(std::string("x1200x800x")), (Size{{1200, 800}}));
    EXPECT_EQ(R::windowSize(std::string("ax1200x800")), (Size{{1200, 800}}));
    EXPECT_EQ(R::windowSize(std::string("1200X800")), Size{});
    EXPECT_EQ(R::windowSize(std::string("1200")), Size{});
    EXPECT_EQ(R::windowSize(std::string("1200x800x600")), Size{});
    EXPECT_EQ(R::dark(std::string("dark")), true);
    EXPECT_EQ(R::dark(std::string("light")), false);
    EXPECT_EQ(R::dark(std::string("DARK")), std::nullopt);
    EXPECT_EQ(R::fileName("metric:cpu"), "metric-cpu.png");
    EXPECT_EQ(R::fileName("a:b:c"), "a-b-c.png");
    EXPECT_EQ(R::pagePath("/tmp/shots/", "metric:cpu"), "/tmp/shots//metric-cpu.png");
    EXPECT_EQ(R::pagePath("", "overview"), "/overview.png") << "an empty folder is the root's";
    // Refused: keys that leave the folder.
    EXPECT_FALSE(R::pagePath("/tmp/shots", "../../etc/passwd"));
    EXPECT_FALSE(R::pagePath("/tmp/shots", "a/b"));
    EXPECT_FALSE(R::pagePath("/tmp/shots", ".."));
}
