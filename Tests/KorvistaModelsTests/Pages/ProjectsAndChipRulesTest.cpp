/*
 * Pins down the words, figures and choices shown for dev servers, for apps by core type and for
 * memory held on a neural processor. Small builders make servers and app groups, the rules turn
 * them into text or sorted lists, and the tests compare the results at the limits where a text, a
 * tint or a list changes. The number locale is shared through Format, so the tests set it where it
 * matters and go back to std::nullopt afterwards.
 */
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "Korvista/Models/Overview/ChipCardRules.hpp"
#include "Korvista/Models/Projects/ProjectsRules.hpp"
#include "KorvistaCore/Format/Format.hpp"

using namespace korvista;
namespace PR = ProjectsRules;

namespace {

// A server whose age and ports vary while the rest is fixed. The fixed values feed later texts:
// three process ids give "3 processes", and the command carries one secret after a flag and one
// after an equals sign, so both forms of masking are tested.
DevServer server(double start, std::vector<int> ports) {
    DevServer s;
    s.pid = 700;
    s.name = "node";
    s.command = "node server.js --token abc123 PASSWORD=hunter2";
    s.ports = std::move(ports);
    s.startTime = start;
    s.pids = {701, 702, 700};
    // 3 shifted by 20 bits is 3,145,728 bytes, which the stop toast shows as "3.00 MB".
    s.memory = 3u << 20;
    return s;
}

// The id doubles as the name. An empty share or IPC means that it was not measured, which the
// rules treat differently from a measured 0.
AppGroup app(const char* id, double cpu, std::optional<double> share, std::optional<double> ipc,
             std::uint64_t neural = 0) {
    AppGroup a;
    a.id = id;
    a.name = id;
    a.cpuPercent = cpu;
    a.pCoreShare = share;
    a.ipc = ipc;
    a.neuralMemory = neural;
    return a;
}

}  // namespace

TEST(ProjectsRules, CountsStatusAndStop) {
    // Clears any locale left by a test that ran earlier in the same process, since the expected
    // figures use a decimal point.
    Format::setLocale(std::nullopt);
    EXPECT_EQ(PR::headerTitle(0), "0 dev servers");
    EXPECT_EQ(PR::headerTitle(1), "1 dev server");
    EXPECT_EQ(PR::headerTitle(2), "2 dev servers");
    // A sentence true for none, one and many, in the right number.
    for (const auto& [servers, idle, text] : std::vector<std::tuple<std::size_t, std::size_t, std::string>>{
             {0, 0, "None is running right now."},
             {1, 0, "It is doing something."},
             {3, 0, "All of them are doing something."},
             {1, 1, "1 idle for a while \u2014 it still holds memory and ports."},
             {3, 2, "2 idle for a while \u2014 they still hold memory and ports."}})
        EXPECT_EQ(PR::headerSubtitle(servers, idle), text) << servers << " " << idle;

    // Only differences from now matter, so the value may be small; the oldest server below even
    // starts at a negative time.
    const double now = 100'000;
    // Two servers on either side of the thirty-minute limit, 1,800 and 1,801 seconds old, and one
    // more than two days old.
    auto idle1800 = server(now - 1800, {3000});
    auto idle1801 = server(now - 1801, {3001});
    auto barely = server(now - 200'000, {3002});
    const std::vector<Project> projects{{"/home/u/a", "a", {idle1800, idle1801}},
                                        {"/home/u/b", "b", {barely}}};
    // Joins the servers of all projects into one list, two from the first and one from the second.
    const auto all = PR::servers(projects);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(PR::idleCount(all, now), 2u);
    EXPECT_EQ(PR::headerSubtitle(3, 2), "2 idle for a while \u2014 they still hold memory and ports.");
    EXPECT_EQ(PR::statusText(idle1800, now), "node \u00b7 idle 30m");
    // At exactly 1,800 seconds the text already says idle but the tint is still the quiet one; a
    // single second more turns it orange.
    EXPECT_EQ(PR::statusTint(idle1800, now), NamedColor::secondary);
    EXPECT_EQ(PR::statusTint(idle1801, now), NamedColor::orange);
    // 200,000 seconds are two days (172,800) and seven hours (25,200) with 2,000 seconds left
    // over. The text keeps the two largest units and drops the rest.
    EXPECT_EQ(PR::statusText(barely, now), "node \u00b7 up 2d 7h, barely used");
    EXPECT_EQ(PR::statusText(server(now - 30, {1}), now), "node \u00b7 working");

    // Five ports: three links, all five in the question and the answer.
    auto five = server(now, {3000, 3001, 3002, 3003, 3004});
    // The limit applies to the links alone and keeps the first ports in their given order. The
    // question and the toast list them all, because stopping the server frees all of them.
    EXPECT_EQ(PR::linkedPorts(five), (std::vector<int>{3000, 3001, 3002}));
    EXPECT_EQ(PR::portAddress(3000), "http://localhost:3000");
    const auto question = PR::stopConfirmation(five);
    EXPECT_EQ(question.message,
              "3 processes will be asked to stop. Port 3000, 3001, 3002, 3003, 3004 will be freed.");
    EXPECT_EQ(question.action, "Stop");
    // Secrets in the command never reach the page or the question.
    EXPECT_EQ(question.title, "Stop node server.js --token \u2022\u2022\u2022 PASSWORD=\u2022\u2022\u2022?");
    // The same masking has to hold for the command shown on the page, not just for the question's
    // title.
    EXPECT_EQ(PR::command(five).find("hunter2"), std::string::npos);

    // The toast's second value marks a failure: false here, true when Linux refuses. With no
    // directory set, the server goes by its process name.
    EXPECT_EQ(PR::stopToast(five, true),
              (PR::Toast{"node stopped. 3.00 MB and port 3000, 3001, 3002, 3003, 3004 are free.", false}));
    // With a directory, the success text takes its last part, "shop". The refusal below still
    // names the process, "node".
    five.directory = "/home/u/shop";
    // 13 characters are exactly "shop stopped.", so the rest of the sentence is left out of this
    // check.
    EXPECT_EQ(PR::stopToast(five, true).text.substr(0, 13), "shop stopped.");
    EXPECT_EQ(PR::stopToast(five, false), (PR::Toast{"Linux did not allow stopping node.", true}));

    EXPECT_EQ(PR::rootText("/home/u/a", "/home/u"), "~/a");
    // "/home/u" is a prefix of "/home/u2/a" as text but not as a path. The home folder is
    // shortened to "~" only where a whole path component ends.
    EXPECT_EQ(PR::rootText("/home/u2/a", "/home/u"), "/home/u2/a");
    EXPECT_EQ(PR::otherPortsTitle(4), "Other open ports (4)");
}

TEST(ChipCardRules, BusyAppsTextsAndNeuralUsers) {
    // Three apps at the edges: a lies just under the limit of 1 % CPU, b has a share but no IPC,
    // and c has an IPC but no share.
    std::vector<AppGroup> apps{app("a", 0.99, 0.5, 1.0), app("b", 1.0, 0.625, std::nullopt),
                               app("c", 50, std::nullopt, 2.0)};
    // Ten apps at 5, 6 or 7 % CPU by i % 3, so n2, n5 and n8 tie at the top and show whether the
    // sort keeps equal apps in order.
    for (int i = 0; i < 10; ++i)
        apps.push_back(app(("n" + std::to_string(i)).c_str(), 5 + i % 3, 0.004, 1.846));
    // Eleven apps qualify, b and the ten, and the list stops at eight. Sorted by CPU it runs n2,
    // n5, n8, n1, n4, n7, n0, n3, so b at 1 % drops off the end.
    const auto attributed = CoreTypeRules::busy(apps, true);
    ASSERT_EQ(attributed.size(), 8u);
    EXPECT_EQ(attributed[0].id, "n2") << "highest first, equal ones in their order";
    EXPECT_EQ(attributed[1].id, "n5");
    for (const auto& a : attributed) EXPECT_NE(a.id, "c") << "no share, never listed";
    // Without attribution the required figure is the IPC instead of the share, so c comes first
    // with its 50 % and b is missing.
    const auto ipcOnly = CoreTypeRules::busy(apps, false);
    EXPECT_EQ(ipcOnly.front().id, "c");
    for (const auto& a : ipcOnly) EXPECT_NE(a.id, "b") << "no IPC, left out";
    EXPECT_TRUE(CoreTypeRules::busy({app("a", 0.99, 0.5, 1.0)}, true).empty());
    // The limit itself counts as busy: 1.0 is listed, 0.99 is not.
    EXPECT_EQ(CoreTypeRules::busy({app("b", 1.0, 0.5, 1.0)}, true).size(), 1u);

    // 0.625 is 62.5 %, rounded up to 63. A share of 0.004 rounds to 0 but is still shown, because
    // it was measured.
    EXPECT_EQ(CoreTypeRules::shareText(app("b", 1, 0.625, std::nullopt)), "P 63 %");
    EXPECT_EQ(CoreTypeRules::shareText(app("b", 1, 0.004, std::nullopt)), "P 0 %");
    EXPECT_EQ(CoreTypeRules::ipcText(app("b", 1, 0.6, std::nullopt)), "\u2013");
    // German would write a decimal comma. The texts below keep "1.85" and "12%", so they do not
    // follow the locale.
    Format::setLocale("de_DE");
    EXPECT_EQ(CoreTypeRules::ipcText(app("b", 1, 0.6, 1.846)), "IPC 1.85");
    EXPECT_EQ(CoreTypeRules::rowHelp(app("b", 12.4, 0.625, 1.0), true),
              "12% CPU \u00b7 63 % on performance cores");
    Format::setLocale(std::nullopt);
    using L = CoreTypeRules::Layout;
    EXPECT_EQ(CoreTypeRules::title(L::single), "Instructions per cycle");
    EXPECT_EQ(CoreTypeRules::title(L::split), "Performance and efficiency cores");

    // The layout: one kind of core is not "more than two kinds".
    const CoreCluster p{"Performance", CoreKind::performance, {0, 4}};
    const CoreCluster e{"Efficiency", CoreKind::efficiency, {4, 8}};
    const CoreCluster m{"Level 1", CoreKind::unknown, {8, 10}};
    struct Case {
        const char* what;
        CoreTopology topology;
        L layout;
    };
    // What decides is the kind, not the number of clusters: one cluster of unknown kind has
    // nothing to split, while a lone performance cluster already gives the split layout. Three
    // clusters give L::many, whatever their order.
    for (const auto& c :
         {Case{"no levels (one kind of core)", {}, L::single},
          Case{"one plain cluster", {{CoreCluster{"CPU", CoreKind::unknown, {0, 8}}}}, L::single},
          Case{"performance alone", {{p}}, L::split}, Case{"hybrid", {{p, e}}, L::split},
          Case{"three kinds", {{p, m, e}}, L::many}}) {
        EXPECT_EQ(CoreTypeRules::layout(c.topology), c.layout) << c.what;
    }
    EXPECT_EQ(
        CoreTypeRules::explanation(L::single),
        "IPC is how many instructions an app gets through per clock cycle. This processor has one kind of "
        "core, so there is no split by core type.");
    EXPECT_NE(CoreTypeRules::explanation(L::many).find("more than two kinds"), std::string::npos);

    // A split layout whose apps carry no share (Linux reports none) shows IPC, not an empty split.
    const CoreTopology hybrid{{p, e}};
    // The second argument lets the apps overrule the topology: with no share among them the split
    // has no figures, and one measured share brings it back.
    EXPECT_EQ(CoreTypeRules::layout(hybrid, {app("a", 50, std::nullopt, 1.2)}), L::splitUnmeasured);
    EXPECT_EQ(CoreTypeRules::layout(hybrid, {app("a", 50, 0.5, 1.2)}), L::split);
    EXPECT_EQ(CoreTypeRules::title(L::splitUnmeasured), "Instructions per cycle");

    // Without rows: why IPC is not measured, with the setting's value, before "no app is busy".
    using S = InstructionCounting::State;
    // Neither app has a share or an IPC, so no row can be listed and the empty text is what shows.
    // They differ in CPU alone, 0.5 % against 400 %, which tells "nothing is busy" from "busy but
    // not counted".
    const std::vector<AppGroup> idle{app("idle", 0.5, std::nullopt, std::nullopt)};
    const std::vector<AppGroup> busy{app("busy", 400, std::nullopt, std::nullopt)};
    // One state of the card without rows. The counting's second value is the kernel setting as
    // read, empty when it could not be read.
    struct Empty {
        const char* what;
        std::vector<AppGroup> apps;
        InstructionCounting counting;
        std::string text;
    };
    // The cases fix an order of precedence: a refusal is told even when no app is busy. The value
    // then picks the blame: 4 is above 2, so the setting is named as the cause, while at 2 the
    // setting would allow counting and the kernel itself refused.
    for (const auto& c : std::vector<Empty>{
             {"nothing busy", idle, {S::counting, 2, false}, "No app is busy right now."},
             {"refused by the setting",
              idle,
              {S::refused, 4, false},
              "IPC is not measured: the setting kernel.perf_event_paranoid is 4, which lets only root count "
              "instructions. At 2 or below your own apps are counted."},
             {"refused by the kernel",
              busy,
              {S::refused, 2, false},
              "IPC is not measured: Linux refused to count these apps' instructions "
              "(kernel.perf_event_paranoid is 2)."},
             {"refused, setting unreadable",
              busy,
              {S::refused, std::nullopt, false},
              "IPC is not measured: Linux refused to count instructions, and the setting "
              "kernel.perf_event_paranoid could not be read."},
             {"no counters here",
              busy,
              {S::unsupported, 2, true},
              "IPC is not measured: this processor's counters are not available to Linux here, as in most "
              "virtual machines."},
             {"only others' apps busy",
              busy,
              {S::counting, 2, false},
              "None of your own apps is busy right now; other users' apps are counted only for root."},
             {"first reading",
              busy,
              {S::notTried, 2, true},
              "Counting instructions of the busiest apps; their IPC shows with the next update."},
         })
        EXPECT_EQ(CoreTypeRules::emptyText(c.apps, false, c.counting, true), c.text) << c.what;
    EXPECT_NE(CoreTypeRules::emptyText(busy, true, {}, true).find("not measured"), std::string::npos);
    // Before the monitor's first reading the card measures like every other card: no apps is not "no app is
    // busy", and no counting state yet is not a refusal.
    for (const auto& c : std::vector<Empty>{
             {"nothing read yet", {}, {}, ""},
             {"refused", idle, {S::refused, 4, false}, ""},
             {"no counters", busy, {S::unsupported, 2, true}, ""},
         })
        for (const bool attributed : {false, true})
            EXPECT_EQ(CoreTypeRules::emptyText(c.apps, attributed, c.counting, false), "Measuring\u2026")
                << c.what << " attributed " << attributed;
    // There is a footnote while instructions are being counted; the other two states give an empty
    // result.
    EXPECT_EQ(CoreTypeRules::footnote({S::counting, 2, false}),
              "Only your own processes; other users' need root.");
    // Nothing counted, nothing to say about whose processes are.
    for (const auto state : {S::unsupported, S::refused})
        EXPECT_FALSE(CoreTypeRules::footnote({state, 2, true})) << static_cast<int>(state);

    // Twelve apps hold 1 to 4 MB by i % 4, three at each size, which adds up to 3 × (1 + 2 + 3 +
    // 4) = 30 MB. A thirteenth holds zero bytes and must not be listed as a user.
    std::vector<AppGroup> neural;
    for (int i = 0; i < 12; ++i)
        neural.push_back(app(("m" + std::to_string(i)).c_str(), 0, {}, {}, (i % 4 + 1) << 20));
    neural.push_back(app("none", 0, {}, {}, 0));
    const auto users = NeuralEngineRules::users(neural);
    // All twelve stay in the list, unlike the busy apps above, which stop at eight.
    ASSERT_EQ(users.size(), 12u);
    EXPECT_EQ(users[0].id, "m3");
    EXPECT_EQ(users[1].id, "m7") << "equal amounts keep their order";
    EXPECT_EQ(NeuralEngineRules::total(users), "30.0 MB") << "the total covers all twelve";
    EXPECT_FALSE(NeuralEngineRules::total({}));
    EXPECT_FALSE(NeuralEngineRules::power(std::nullopt));
    EXPECT_FALSE(NeuralEngineRules::power(0.005));
    // The limit is tested on the raw figure, before rounding: 0.005 W gives no text, while 0.006 W
    // does, although it prints as "0.0 W".
    EXPECT_EQ(NeuralEngineRules::power(0.006), "0.0 W");
    // Worded for Linux, and without a neural processor it says so rather than "no app holds memory".
    EXPECT_EQ(NeuralEngineRules::emptyText({AppGroup{}}, true),
              "This computer has no neural processor that Linux reports.");
    // A measured zero means that the processor is there and unused. The group in the check above
    // was given no amount, which reads as no such processor.
    EXPECT_EQ(
        NeuralEngineRules::emptyText({app("none", 0, {}, {}, 0)}, true),
        "No app holds neural processor memory right now. Apps that run local models on it show up here.");
    // Nothing read yet is not a computer without one.
    EXPECT_EQ(NeuralEngineRules::emptyText({}, false), "Measuring\u2026");
}
