/*
 * Checks that the slow-moment and app-stop records survive being written as JSON and read back,
 * and that malformed input is refused. One sample record feeds the first three tests: it is
 * compared as exact text, damaged one place at a time, and its causes go through the separate text
 * form used for storage. The remaining tests pin the words, raw numbers and identifiers of the
 * enumerations and of a stop.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "KorvistaCore/Events/AppStop.hpp"
#include "KorvistaCore/Events/SlowMoment.hpp"
#include "KorvistaCore/Util/Json.hpp"

namespace korvista {
namespace {

// The two causes differ on purpose: memory names two apps, disk names none, so both a filled and
// an empty list are written. Signs are left out of both.
SlowMoment sample() {
    return SlowMoment{
        100.5,
        160,
        SlowMoment::Severity::bad,
        {{SlowMoment::Kind::memory, 30, 2e9, {{"/apps/a.desktop", "A", 1.5e9}, {"tool:b", "b", 1e9}}},
         {SlowMoment::Kind::disk, 12.5, 4e8, {}}}};
}

TEST(SlowMomentRecord, JsonKeepsTheFieldOrderAndReadsBack) {
    const auto m = sample();
    // An ordered document keeps the order in which fields were added; the plain json type sorts
    // its keys, which would hide a changed order.
    nlohmann::ordered_json j = m;
    // Whole numbers appear without a fraction, slashes are escaped, and a cause without signs has
    // no such field.
    EXPECT_EQ(
        json::write(j),
        R"({"start":100.5,"end":160,"severity":2,"causes":[{"kind":"memory","seconds":30,"peak":2000000000,)"
        R"("apps":[{"appID":"\/apps\/a.desktop","name":"A","value":1500000000},{"appID":"tool:b","name":"b",)"
        R"("value":1000000000}]},{"kind":"disk","seconds":12.5,"peak":400000000,"apps":[]}]})");
    EXPECT_EQ(nlohmann::json(m).get<SlowMoment>(), m);
    EXPECT_EQ(m.duration(), 59.5);
    EXPECT_EQ(m.id(), 100.5);
    EXPECT_EQ(m.causes[0].id(), SlowMoment::Kind::memory);
    EXPECT_EQ(m.causes[0].apps[1].id(), "tool:b");
}

TEST(SlowMomentRecord, ReaderRefusesIncompleteOrWrongDocuments) {
    const auto good = nlohmann::json(sample());
    struct Case {
        const char* what;
        nlohmann::json document;
    };
    // Works on a copy, so each case differs from a readable document in one place only and the
    // refusal can be put down to that place.
    auto without = [&](const char* key) {
        auto d = good;
        d.erase(key);
        return d;
    };
    auto with = [&](const nlohmann::json::json_pointer& at, nlohmann::json value) {
        auto d = good;
        d[at] = std::move(value);
        return d;
    };
    using P = nlohmann::json::json_pointer;
    // Bad is written as 2 and severe as 3, so 4 lies just past the top and 0 just below the
    // bottom.
    const Case cases[] = {
        {"missing start", without("start")},
        {"missing causes", without("causes")},
        {"severity 0", with(P("/severity"), 0)},
        {"severity 4", with(P("/severity"), 4)},
        {"severity as text", with(P("/severity"), "2")},
        {"unknown kind", with(P("/causes/0/kind"), "fog")},
        {"kind in capitals", with(P("/causes/0/kind"), "Memory")},
        {"seconds as text", with(P("/causes/0/seconds"), "30")},
        {"culprit without value",
         [&] {
             auto d = good;
             d["causes"][0]["apps"][0].erase("value");
             return d;
         }()},
        {"apps not a list", with(P("/causes/1/apps"), nlohmann::json::object())},
    };
    // The common base class covers both a missing key and a wrong type, which the library reports
    // as different exceptions.
    for (const auto& c : cases)
        EXPECT_THROW(c.document.get<SlowMoment>(), nlohmann::json::exception) << c.what;
}

TEST(SlowMomentRecord, StoredCausesText) {
    const auto causes = sample().causes;
    const auto text = encodeCauses(causes);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->front(), '[');
    EXPECT_EQ(decodeCauses(*text), causes);
    // An empty list is a valid result and must stay distinct from no result, which stands for
    // unreadable text.
    EXPECT_EQ(decodeCauses("[]"), std::vector<SlowMoment::Cause>{});
    EXPECT_EQ(decodeCauses("{}"), std::nullopt);
    // One incomplete cause makes the whole text unreadable; it isn't skipped.
    EXPECT_EQ(decodeCauses("[{\"kind\":\"cpu\"}]"), std::nullopt);
    // JSON has no way to write infinity, so encoding gives no text at all.
    EXPECT_EQ(encodeCauses({{SlowMoment::Kind::cpu, std::numeric_limits<double>::infinity(), 0, {}}}),
              std::nullopt);
    // Heat keeps the signs that fired; one of a kind this version does not know is left out.
    using Signal = platform::ThermalSignal;
    const std::vector<SlowMoment::Cause> heat{
        {SlowMoment::Kind::thermal,
         30,
         2,
         {},
         {{Signal::Kind::passiveTrip, "TCPU"}, {Signal::Kind::throttleCount, ""}}}};
    const auto stored = encodeCauses(heat);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(decodeCauses(*stored), heat);
    // An unknown sign costs only itself: the cause and its idle-injection sign remain.
    EXPECT_EQ(decodeCauses(
                  R"([{"kind":"thermal","seconds":30,"peak":2,"apps":[],)"
                  R"("signs":[{"kind":"fan-stop","source":"x"},{"kind":"idle-injection","source":"c"}]}])"),
              (std::vector<SlowMoment::Cause>{
                  {SlowMoment::Kind::thermal, 30, 2, {}, {{Signal::Kind::idleInjection, "c"}}}}));
}

TEST(SlowMomentRecord, EnumerationTables) {
    const char* kinds[] = {"memory", "swap", "cpu", "gpu", "thermal", "hang", "disk"};
    for (const char* k : kinds) EXPECT_EQ(toString(*slowMomentKindFromString(k)), k);
    EXPECT_EQ(slowMomentKindFromString("io"), std::nullopt);
    EXPECT_EQ(slowMomentSeverityFromRaw(3), SlowMoment::Severity::severe);
    EXPECT_EQ(slowMomentSeverityFromRaw(0), std::nullopt);
    EXPECT_LT(SlowMoment::Severity::noticeable, SlowMoment::Severity::severe);
}

TEST(AppStopRecord, IdAndKinds) {
    AppStop s;
    s.date = 1'700'000'000.9;
    s.pid = 321;
    s.namespace_ = 18;
    s.code = 0xdead10cc;
    // The date is cut to whole seconds, not rounded: .9 still gives 1700000000. The code is
    // written in decimal, 0xdead10cc being 3735883980.
    EXPECT_EQ(s.id(), "1700000000:321:18:3735883980");
    for (const char* k : {"app", "appService", "service", "process"})
        EXPECT_EQ(toString(*appStopKindFromString(k)), k);
    EXPECT_EQ(appStopKindFromString("App"), std::nullopt);
    EXPECT_EQ(appStopKindFromString(""), std::nullopt);
}

}  // namespace
}  // namespace korvista
