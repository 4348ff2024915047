/*
 * Checks the rules that turn remote machines, sharing state and system snapshots into the texts,
 * symbols, tints and states shown on screen. The helpers build a machine record and a live answer;
 * the tests pass these to the rules and compare the plain values that come back, so no window or
 * network is needed. Where a text depends on the clock, the test passes the time in, and an
 * answer's fixed last-seen time sits a known distance before it. Each test builds its own data, so
 * they can run in any order.
 */
#include <gtest/gtest.h>

#include "Korvista/Models/Sharing/OtherMacsRules.hpp"
#include "Korvista/Models/Sharing/ShareCardRules.hpp"
#include "Korvista/Models/Sharing/SharingRules.hpp"
#include "Support/PlatformWords.hpp"

using namespace korvista;
namespace R = OtherMacsRules;
using Kind = RemoteMachine::Kind;

namespace {

// Every machine gets the same id and name, so a difference between two results comes from the kind
// or the address. Host, port and path stay unset unless given, which is how a machine without a
// stored address is made.
RemoteMachine machine(Kind kind, std::optional<std::string> host = std::nullopt,
                      std::optional<std::uint16_t> port = std::nullopt,
                      std::optional<std::string> path = std::nullopt) {
    RemoteMachine m;
    m.id = "6A1C4F59-3C7B-4F38-9E1E-0F3B7C1D2E4A";
    m.kind = kind;
    m.name = "Studio";
    m.host = std::move(host);
    m.port = port;
    m.path = std::move(path);
    return m;
}

// Wraps a status as a successful read. No error is set, and the last-seen time is fixed because
// CardStates measures "5 minutes ago" from it.
RemoteLive answered(RemoteStatus status) {
    RemoteLive live;
    live.status = std::move(status);
    live.online = true;
    live.lastSeen = 1'700'000'000;
    return live;
}

}  // namespace

TEST(OtherMacsRules, PageParts) {
    // One flag is set in each case: the second when both counts are zero, the first when the
    // second count is not zero, the third when the first count is not zero.
    EXPECT_EQ(R::pageParts(0, 0), (R::PageParts{false, true, false}));
    EXPECT_EQ(R::pageParts(0, 2), (R::PageParts{true, false, false}));
    EXPECT_EQ(R::pageParts(3, 0), (R::PageParts{false, false, true}));
    // 674 is 2 × 330 + 14, the least width that holds two columns and the gap; one less falls back
    // to a single column.
    EXPECT_EQ(R::columns(673, 14), 1) << "narrower than two columns and their gap";
    EXPECT_EQ(R::columns(674, 14), 2);
    // Even a width too small for one column gives 1, so a caller can divide by the result.
    EXPECT_EQ(R::columns(100, 14), 1);
}

TEST(OtherMacsRules, SheetIdentitiesAndRemoval) {
    const auto mac = machine(Kind::mac);
    // With a machine at hand the identity uses its id, not its name, so two computers both called
    // "Studio" would get different sheets.
    EXPECT_EQ((R::SheetKind{R::SheetKind::Kind::pair, "Studio", mac}.id()), "pair-" + mac.id);
    // Without a machine the name is what remains to tell one pairing sheet from another.
    EXPECT_EQ((R::SheetKind{R::SheetKind::Kind::pair, "Studio", {}}.id()), "pair-Studio");
    EXPECT_EQ((R::SheetKind{R::SheetKind::Kind::rename, {}, mac}.id()), "rename-" + mac.id);
    EXPECT_EQ((R::SheetKind{R::SheetKind::Kind::addMac, {}, {}}.id()), "addMac");
    EXPECT_EQ((R::SheetKind{R::SheetKind::Kind::addServer, {}, {}}.id()), "addServer");
    EXPECT_EQ(R::removeTitle(mac), "Remove Studio?");
    // Compares the two kinds with each other, not with fixed text: the wording may change as long
    // as the kinds keep different messages.
    EXPECT_NE(R::removeMessage(mac), R::removeMessage(machine(Kind::nodeExporter)));
}

// The card's texts, symbols and tints for the cases the two kinds of machine give.
TEST(OtherMacsRules, CardTexts) {
    RemoteStatus s;
    s.cpu = 37.2;
    s.load1 = 0.5;
    EXPECT_EQ(R::cpuText(Kind::nodeExporter, s), "37% · load 0.50");
    EXPECT_EQ(R::cpuText(Kind::mac, s), "37%") << "a computer never shows its load";
    // Takes the readings away one at a time: first the load part disappears, then the missing CPU
    // figure becomes a dash.
    s.load1.reset();
    EXPECT_EQ(R::cpuText(Kind::nodeExporter, s), "37%");
    s.cpu.reset();
    EXPECT_EQ(R::cpuText(Kind::nodeExporter, s), "–");

    // A total of zero still gives a text, but the fraction stays unset because dividing by it has
    // no meaning. Index 0 is the CPU meter, which has no fraction either since its reading was
    // reset above.
    s.memoryUsed = 0;
    s.memoryTotal = 0;
    auto meters = R::meters(Kind::mac, s);
    EXPECT_EQ(meters[1].value, "0 B of 0 B");
    EXPECT_FALSE(meters[1].fraction) << "no fraction of nothing";
    EXPECT_FALSE(meters[0].fraction);
    // Used space would be 500 − 900 = −400, so the fraction is held at 0.0 and does not go below
    // it.
    s.diskFree = 900;
    s.diskTotal = 500;
    meters = R::meters(Kind::mac, s);
    EXPECT_EQ(meters[2].fraction, 0.0) << "more free than total is an empty bar";
    EXPECT_EQ(meters[2].tint, NamedColor::orange);

    // The pressure arrives as text and is matched exactly, case included: "Critical" is not
    // "critical" and falls back to green, just as a missing value does.
    const std::pair<std::optional<std::string>, NamedColor> tints[] = {{std::nullopt, NamedColor::green},
                                                                       {"normal", NamedColor::green},
                                                                       {"warning", NamedColor::yellow},
                                                                       {"critical", NamedColor::red},
                                                                       {"Critical", NamedColor::green}};
    for (const auto& [pressure, tint] : tints)
        EXPECT_EQ(R::pressureTint(pressure), tint) << pressure.value_or("-");

    // The models here with "Book" or "Laptop" in the name get the laptop symbol, whoever made
    // them; the other names get the desktop one.
    const std::pair<std::string, std::string> icons[] = {{"MacBookPro15,1", "laptopcomputer"},
                                                         {"ThinkBook 14 G4", "laptopcomputer"},
                                                         {"Precision 5570 Laptop", "laptopcomputer"},
                                                         {"OptiPlex 7090", "desktopcomputer"},
                                                         {"Computer", "desktopcomputer"}};
    for (const auto& [model, symbol] : icons) {
        RemoteStatus st;
        st.model = model;
        EXPECT_EQ(R::icon(machine(Kind::mac), answered(st)), symbol) << model;
    }
    // The kind outranks the model: a node exporter keeps the rack symbol even when its status
    // names a laptop. With no answer yet, a computer is drawn as a desktop.
    RemoteStatus linux;
    linux.model = "MacBook Pro";
    EXPECT_EQ(R::icon(machine(Kind::nodeExporter), answered(linux)), "server.rack");
    EXPECT_EQ(R::icon(machine(Kind::mac), std::nullopt), "desktopcomputer");

    RemoteStatus found;
    found.model = "Mac mini";
    found.appVersion = "2.3";
    // Once a status is known, the subtitle names the model and the program's version; before that,
    // it falls back to the address.
    EXPECT_EQ(R::subtitle(machine(Kind::mac), answered(found)), "Mac mini · Korvista 2.3");
    // An IPv6 host is put in brackets, otherwise its own colons would run into the one before the
    // port. The path /metrics is left out, while another path such as /node is kept.
    EXPECT_EQ(R::subtitle(machine(Kind::nodeExporter, "fd00::5", 9100, "/metrics"), std::nullopt),
              "[fd00::5]:9100");
    EXPECT_EQ(R::subtitle(machine(Kind::nodeExporter, "fd00::5", 9100, "/node"), std::nullopt),
              "[fd00::5]:9100/node");
    EXPECT_EQ(R::subtitle(machine(Kind::nodeExporter, "fd00::5"), std::nullopt), "[fd00::5]");
    EXPECT_EQ(machine(Kind::mac, "fe80::1", 47391).address(), "[fe80::1]:47391");
}

TEST(OtherMacsRules, FiguresAndApps) {
    RemoteStatus s;
    s.temperature = 54.4;
    // 90,000 seconds is one day (86,400) plus one hour (3,600), hence "1d 1h" below.
    s.uptime = 90'000;
    s.battery = RemoteSummary::Battery{80, true, true};
    auto figures = R::figures(s);
    ASSERT_EQ(figures.size(), 5u);
    // A reading that is missing here keeps its place with a dash, whereas a missing uptime removes
    // its figure, which is why the count later drops from five to four.
    EXPECT_EQ(figures[0].value, "–");
    EXPECT_EQ(figures[3].symbol, "battery.100percent.bolt");
    EXPECT_EQ(figures[4].value, "1d 1h");
    s.battery->charging = false;
    s.uptime.reset();
    figures = R::figures(s);
    ASSERT_EQ(figures.size(), 4u);
    // 80 percent is drawn with the 75 percent symbol; the bolt depends on charging, not on being
    // plugged in.
    EXPECT_EQ(figures[3].symbol, "battery.75percent") << "plugged in but not charging";

    // With both lists empty there is no value at all, so the card can leave the section out. One
    // filled list is enough to bring it back, the other then having no rows.
    EXPECT_FALSE(R::topApps(s));
    // The load rises with the index, so a rule that sorted by CPU would begin with "App 4". The
    // first three received, App 0 to App 2, are expected instead.
    for (int i = 0; i < 5; ++i) s.topCPU.push_back({"App " + std::to_string(i), 10.0 * i, 0});
    s.topMemory = {};
    auto apps = R::topApps(s);
    ASSERT_TRUE(apps);
    EXPECT_EQ(apps->first.rows.size(), 3u);
    EXPECT_EQ(apps->first.rows[2].first, "App 2") << "in the order received";
    EXPECT_TRUE(apps->second.rows.empty());
}

// Badge, banner, middle and footer in each state the model produces.
TEST(OtherMacsRules, CardStates) {
    // 300 seconds after the last-seen time that answered() sets, which gives the "5 minutes ago"
    // of the stopped case.
    const double now = 1'700'000'300;
    // A computer that answered before and then stopped keeps its last status, so the card goes on
    // showing those figures, at half opacity, beside the error.
    RemoteLive offline = answered(RemoteStatus{});
    offline.online = false;
    offline.error = "No answer";
    offline.failures = 2;
    // No status was ever received, so there are no old figures to show and the middle of the card
    // is empty.
    RemoteLive never;
    never.online = false;
    never.error = "Nothing answers on this port";
    // Still online, but its pairing was refused. The banner tells the user, so the footer is
    // expected to leave this error out and not say it twice.
    RemoteLive unpaired = answered(RemoteStatus{});
    unpaired.needsPairing = true;
    unpaired.error = "That computer no longer accepts this one. Pair again.";
    struct Case {
        const char* what;
        std::optional<RemoteLive> live;
        std::string badge;
        bool banner;
        R::Middle middle;
        // `when` holds the beginning of the footer's text, since what follows "Updated " is a time
        // that the test does not spell out.
        std::string when, error;
    };
    // No value and a failed read are different states: the first gives "Checking" and the
    // connecting view, the second "Offline" with the error.
    const Case cases[] = {
        {"not read", std::nullopt, "Checking", false, R::Middle::connecting, "", ""},
        {"answered", answered(RemoteStatus{}), "Online", false, R::Middle::status, "Updated ", ""},
        {"stopped", offline, "Offline", false, R::Middle::status, "Offline since 5 minutes ago", "No answer"},
        {"never answered", never, "Offline", false, R::Middle::nothing, "", "Nothing answers on this port"},
        {"unpaired", unpaired, "Online", true, R::Middle::status, "Updated ", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(R::badge(c.live).word, c.badge) << c.what;
        EXPECT_EQ(R::banner(c.live), c.banner) << c.what;
        EXPECT_EQ(R::middle(c.live), c.middle) << c.what;
        const auto footer = R::footer(c.live, now);
        EXPECT_EQ(footer.when.substr(0, c.when.size()), c.when) << c.what;
        EXPECT_EQ(footer.error, c.error) << c.what;
        // The dot separates the time from the error, so it needs both. Among the expectations
        // above, the stopped case is the one with both.
        EXPECT_EQ(footer.dot, !footer.when.empty() && !footer.error.empty()) << c.what;
    }
    // Figures from a computer that stopped answering are dimmed to half, so they are not taken for
    // current ones.
    EXPECT_EQ(R::statusOpacity(offline), 0.5);
    EXPECT_EQ(R::statusOpacity(answered(RemoteStatus{})), 1.0);
}

// Only decimal digits count, sent as ASCII; the three ways of opening the sheet send what they should.
TEST(OtherMacsRules, PairDigitsAndArguments) {
    // Arabic-Indic digits are decimal digits and become ASCII. The characters ½ and ① have a
    // numeric value but are not decimal digits, so they are dropped and five digits remain.
    const std::pair<const char*, const char*> codes[] = {{"123 456", "123456"}, {"123-456", "123456"},
                                                         {"١٢٣٤٥٦", "123456"},  {"½①23456", "23456"},
                                                         {"12a34", "1234"},     {"", ""}};
    for (const auto& [typed, sent] : codes) EXPECT_EQ(R::digits(typed), sent) << typed;
    // Exactly six digits are needed after the separators are taken out. The later calls change one
    // condition at a time: the length, the flag that blocks pairing, and a target with neither a
    // name nor a non-blank address.
    EXPECT_TRUE(R::canPair("123 456", false, std::string("Studio"), ""));
    EXPECT_FALSE(R::canPair("12345", false, std::string("Studio"), ""));
    EXPECT_FALSE(R::canPair("1234567", false, std::string("Studio"), ""));
    EXPECT_FALSE(R::canPair("123456", true, std::string("Studio"), ""));
    EXPECT_FALSE(R::canPair("123456", false, std::nullopt, " \t"));

    using Args = RemoteMachinesCore::PairArguments;
    // The result is either the arguments or a message for the user. std::get throws when it holds
    // the message, so an unexpected refusal fails the test here.
    const auto args = [](auto result) { return std::get<Args>(result); };
    // A computer found on the network is reached by its service name, so no host is set.
    Args found = args(R::pairArguments(std::string("Studio"), std::nullopt, "", "123 456"));
    EXPECT_EQ(found.serviceName, "Studio");
    EXPECT_FALSE(found.host);
    EXPECT_EQ(found.code, "123456");

    // A typed address takes the other route: the host is set, the service name is not, and the
    // port falls back to 47390 when none was typed.
    Args bare = args(R::pairArguments(std::nullopt, std::nullopt, "studio.lan", "123456"));
    EXPECT_EQ(bare.host, "studio.lan");
    EXPECT_EQ(bare.port, 47390);
    EXPECT_FALSE(bare.serviceName);
    EXPECT_EQ(args(R::pairArguments(std::nullopt, std::nullopt, "studio.lan:5000", "123456")).port, 5000);
    // A whole URL is accepted too; the scheme and path are dropped, and host and port remain.
    Args full = args(R::pairArguments(std::nullopt, std::nullopt, "http://10.0.0.2:5000/x", "123456"));
    EXPECT_EQ(full.host, "10.0.0.2");
    EXPECT_EQ(full.port, 5000);
    EXPECT_EQ(std::get<std::string>(R::pairArguments(std::nullopt, std::nullopt, "  ", "123456")),
              "Enter an address.");

    // Pairing again with a machine stored by address goes back to that address and port although
    // its name is passed as well. The old record travels along in `replacing`.
    RemoteMachine byAddress = machine(Kind::mac, "10.0.0.2", 47391);
    Args again = args(R::pairArguments(byAddress.name, byAddress, "", "123456"));
    EXPECT_FALSE(again.serviceName);
    EXPECT_EQ(again.host, "10.0.0.2");
    EXPECT_EQ(again.port, 47391);
    EXPECT_EQ(again.replacing, byAddress);
    // Without a host the stored service name is used. It differs from the display name "Studio"
    // here so that a mix-up would show.
    RemoteMachine bonjour = machine(Kind::mac);
    bonjour.serviceName = "Studio Service";
    EXPECT_EQ(args(R::pairArguments(bonjour.name, bonjour, "", "123456")).serviceName, "Studio Service");
}

TEST(OtherMacsRules, AddAndRenameSheets) {
    EXPECT_FALSE(R::canAdd(" \t", false));
    EXPECT_FALSE(R::canAdd("host", true));
    EXPECT_TRUE(R::canAdd("host", false));
    // An address that is refused outright cannot be added by force, while a valid one that merely
    // could not be read can, as the next checks show.
    EXPECT_EQ(R::addFailure(AddFailure{RemoteMachine::AddressError::https}).canForce, false);
    const auto read =
        R::addFailure(AddFailure{ReadError{FetchFailure::of(FetchFailure::Kind::notAMetricsPage)}});
    EXPECT_EQ(read.error, "Could not read it: This address does not serve node_exporter metrics.");
    EXPECT_TRUE(read.canForce);
    EXPECT_EQ(R::addFailure(AddFailure{ReadError{FetchFailure::status(404)}}).error,
              "Could not read it: The server answered with error 404.");
    // Blank names are refused, but spaces around a real name do no harm.
    EXPECT_FALSE(R::canRename("  "));
    EXPECT_TRUE(R::canRename(" x "));
}

TEST(SharingRules, PaneTexts) {
    using State = MiniHTTPServer::State;
    // A stopped server has no status line at all, so the result is optional and the pane can leave
    // the row out.
    EXPECT_EQ(SharingRules::statusLine(State::listening(47390), "Desk")->text,
              "Shared as “Desk” on port 47390");
    EXPECT_EQ(SharingRules::statusLine(State::starting(), "Desk")->text, "Starting…");
    EXPECT_EQ(SharingRules::statusLine(State::failed("busy"), "Desk")->tint, NamedColor::orange);
    EXPECT_FALSE(SharingRules::statusLine(State::stopped(), "Desk"));
    // A pairing code needs both the flag and a server that is already listening; while it is still
    // starting, nobody could connect to use the code.
    EXPECT_TRUE(SharingRules::canOpenCode(true, State::listening(1)));
    EXPECT_FALSE(SharingRules::canOpenCode(true, State::starting()));
    EXPECT_FALSE(SharingRules::canOpenCode(false, State::listening(1)));

    // Only a six-character code is split into two groups of three; a shorter one comes back as it
    // was.
    EXPECT_EQ(SharingRules::groupedCode("123456"), "123 456");
    EXPECT_EQ(SharingRules::groupedCode("12345"), "12345");
    // Counts characters, not bytes: each of these digits takes two bytes in UTF-8, so a cut after
    // three bytes would break one. Unlike R::digits, the digits are not turned into ASCII.
    EXPECT_EQ(SharingRules::groupedCode("١٢٣٤٥٦"), "١٢٣ ٤٥٦");
    // The code lasts 300 seconds from the first time: after 1 second 299 are left, shown as 4:59.
    // Long past the end it stays at 0:00 and does not go negative.
    EXPECT_EQ(SharingRules::countdown(1000, 1001), "4:59");
    EXPECT_EQ(SharingRules::countdown(1000, 2000), "0:00");

    const double paired = 1'700'000'000, now = paired + 3600;
    EXPECT_EQ(SharingRules::detail(paired, std::nullopt, now), "Paired " + R::abbreviatedDate(paired));
    // A read less than 30 seconds old counts as happening now; at exactly 30 the text changes to
    // the time of the last read.
    EXPECT_NE(SharingRules::detail(paired, now - 29, now).find(" · reading now"), std::string::npos);
    const std::string later = SharingRules::detail(paired, now - 30, now);
    EXPECT_EQ(later.find("reading now"), std::string::npos);
    EXPECT_NE(later.find(" · last read 30 seconds ago"), std::string::npos) << later;
}

TEST(ShareCardRules, AppsBarsAndFigures) {
    SystemSnapshot s;
    const auto group = [](const char* name, std::uint64_t memory, AppGroup::Kind kind = AppGroup::Kind::app) {
        AppGroup g;
        g.id = name;
        g.name = name;
        g.memory = memory;
        g.kind = kind;
        return g;
    };
    // The system group is the largest on purpose, to prove it is skipped, and "a" and "c" tie at
    // 100 to test the order. Five are kept, so "f" drops out as the sixth.
    s.apps = {group("system", 9000, AppGroup::Kind::system),
              group("a", 100),
              group("b", 300),
              group("c", 100),
              group("d", 50),
              group("e", 10),
              group("f", 1)};
    s.processCount = 212;
    const auto apps = ShareCardRules::apps(s);
    ASSERT_EQ(apps.size(), 5u);
    std::string order;
    for (const auto& a : apps) order += a.name;
    EXPECT_EQ(order, "bacde") << "system left out, equal memory in snapshot order";
    // Widths are scaled to the largest app: 300 of 300 fills the 500. A value of 1 would be about
    // 1.7 wide and is raised to the minimum of 6.
    EXPECT_EQ(ShareCardRules::barWidth(500, 300, apps), 500);
    EXPECT_EQ(ShareCardRules::barWidth(500, 1, apps), 6);
    EXPECT_EQ(ShareCardRules::barWidth(500, 0, {group("z", 0)}), 6)
        << "a largest of 0 draws every bar 6 wide";
    auto figures = ShareCardRules::figures(s);
    ASSERT_EQ(figures.size(), 3u);
    EXPECT_EQ(figures[1], (std::pair<std::string, std::string>{"Apps", "7"})) << "the system group counts";
    // A graphics reading adds a fourth figure; without one the row is left out.
    s.gpu = GPUStats{};
    EXPECT_EQ(ShareCardRules::figures(s).size(), 4u);
    // The maker's name is cut from "Apple M3 Pro" but kept for "AMD Ryzen 7".
    EXPECT_EQ(ShareCardRules::modelLine("MacBook Pro", "Apple M3 Pro"), "MacBook Pro · M3 Pro");
    EXPECT_EQ(ShareCardRules::modelLine("Computer", "AMD Ryzen 7"), "Computer · AMD Ryzen 7");
    // 1751292309 is 14:05:09 UTC on 30 June 2025. Dots take the place of the colons in the time,
    // which not every file system allows in names.
    EXPECT_EQ(ShareCardRules::fileName(1751292309, false), "Korvista 2025-06-30T14.05.09.png");
    EXPECT_EQ(ShareCardRules::fileName(1751292309, true), "Korvista 2025-06-30T14.05.09 dark.png");
}

// No text of these pages speaks of the other platform.
TEST(OtherMacsRules, PlatformWords) {
    // A new fixed text for these pages has to be added to this list by hand to be checked. The
    // functions that take an optional are called without a value, which yields their general
    // wording.
    const std::string texts[] = {std::string(R::intro),
                                 std::string(R::addHelp),
                                 std::string(R::addMacItem),
                                 std::string(R::emptyText),
                                 std::string(R::bannerText),
                                 std::string(R::addressNote),
                                 R::pairHelp(std::nullopt),
                                 R::pairTitle(std::nullopt),
                                 R::removeMessage(machine(Kind::mac)),
                                 FetchFailure::of(FetchFailure::Kind::notPaired).message(),
                                 FetchFailure::of(FetchFailure::Kind::notKorvista).message(),
                                 FetchFailure::of(FetchFailure::Kind::newerVersion).message(),
                                 PairFailure::of(PairFailure::Kind::wrongCode).message(),
                                 PairFailure::of(PairFailure::Kind::closed).message(),
                                 std::string(SharingRules::toggle),
                                 std::string(SharingRules::toggleNote),
                                 std::string(SharingRules::codeNote),
                                 std::string(SharingRules::removalNote)};
    // The helper returns the offending word, or an empty string when it finds none, so a failure
    // prints the word next to the text.
    for (const auto& text : texts) EXPECT_EQ(test::otherPlatformWord(text), "") << text;
}
