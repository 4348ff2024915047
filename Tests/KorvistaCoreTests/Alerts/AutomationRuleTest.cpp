/*
 * Checks how an automation rule, a trigger paired with an action and a mode, is written as JSON,
 * read back, compared, put into words and kept in the defaults. A rule goes out through nlohmann's
 * conversion and comes back through decodeAutomationRule, which throws AutomationDecodingError
 * with a kind and a dotted path when the stored form is wrong. For lists, decodeAutomationRules
 * throws too, whereas loadAll turns a list it cannot read into an empty one. ruleJSON supplies an
 * otherwise valid rule, so a test can spoil one part at a time.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "KorvistaCore/Alerts/AutomationRule.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "KorvistaCore/Util/Json.hpp"

namespace korvista {
namespace {

using nlohmann::json;
using R = AutomationRule;

constexpr const char* kID = "0A1B2C3D-4E5F-4A6B-8C7D-0E1F2A3B4C5D";

// The braced pairs make nlohmann build an object. As json also converts from plain text, a caller
// can pass a string where an object belongs, which the case "trigger not an object" does.
json ruleJSON(json trigger, json action, json mode = "ask") {
    return json{{"id", kID},
                {"enabled", true},
                {"trigger", std::move(trigger)},
                {"action", std::move(action)},
                {"mode", std::move(mode)}};
}

TEST(AutomationRule, StoredFormOfEveryCase) {
    struct Case {
        R::Trigger trigger;
        R::Action action;
        const char* triggerJSON;
        const char* actionJSON;
    };
    // The expected text fixes the exact form: keys in alphabetical order, slashes escaped, whole
    // numbers without a fraction. The initialisers follow field order instead, so in AppCPUAbove
    // 80 is the percent and 10 the minutes.
    const Case cases[] = {
        {R::DevServerIdle{24}, R::StopDevServer{}, R"({"devServerIdle":{"hours":24}})",
         R"({"stopDevServer":{}})"},
        {R::BatteryBelow{20.5}, R::Notify{}, R"({"batteryBelow":{"percent":20.5}})", R"({"notify":{}})"},
        {R::AppMemoryAbove{"/usr/share/applications/editor.desktop", "Editor", 1.5}, R::QuitTriggeringApp{},
         R"({"appMemoryAbove":{"appID":"\/usr\/share\/applications\/editor.desktop","appName":"Editor","gigabytes":1.5}})",
         R"({"quitTriggeringApp":{}})"},
        {R::AppCPUAbove{"tool:node", "node", 80, 10}, R::QuitApp{"tool:x", "X"},
         R"({"appCPUAbove":{"appID":"tool:node","appName":"node","minutes":10,"percent":80}})",
         R"({"quitApp":{"appID":"tool:x","appName":"X"}})"},
        {R::MemoryPressureCritical{5}, R::Notify{}, R"({"memoryPressureCritical":{"minutes":5}})",
         R"({"notify":{}})"},
    };
    for (const auto& c : cases) {
        R rule(c.trigger, c.action, R::Mode::automatic);
        // New rules start enabled, so false shows that the flag is really written and read, not
        // filled in by the default.
        rule.enabled = false;
        const json j = rule;
        // The full name is needed: a bare json here is nlohmann's type, which hides the
        // korvista::json namespace.
        EXPECT_EQ(korvista::json::write(j["trigger"]), c.triggerJSON);
        EXPECT_EQ(korvista::json::write(j["action"]), c.actionJSON);
        EXPECT_EQ(j["mode"], "automatic");
        EXPECT_EQ(j["enabled"], false);
        EXPECT_EQ(j.size(), 5u);
        // Going through text makes 24 come back as a JSON integer, which must still fill the
        // floating-point hours of the trigger.
        const auto back = decodeAutomationRule(json::parse(korvista::json::write(j)));
        EXPECT_EQ(back, rule) << c.triggerJSON;
        // Equal rules must hash alike, or an unordered container could not find a reloaded rule.
        EXPECT_EQ(std::hash<R>{}(back), std::hash<R>{}(rule));
    }
}

TEST(AutomationRule, NewRulesAndEquality) {
    const R a(R::BatteryBelow{20}, R::Notify{});
    const R b(R::BatteryBelow{20}, R::Notify{});
    EXPECT_EQ(a.id.size(), 36u);
    EXPECT_TRUE(a.enabled);
    EXPECT_EQ(a.mode, R::Mode::ask);
    EXPECT_NE(a, b);  // only the id differs
    R c = b;
    c.id = a.id;
    EXPECT_EQ(a, c);
    c.action = R::QuitApp{"tool:x", "X"};
    EXPECT_NE(a, c);
}

TEST(AutomationRule, DecodingFailures) {
    using Kind = AutomationDecodingError::Kind;
    const json battery = json::parse(R"({"batteryBelow":{"percent":20}})");
    const json notify = json::parse(R"({"notify":{}})");
    struct Case {
        const char* what;
        json rule;
        Kind kind;
        const char* path;
        const char* description;  // checked when not null
    };
    json noEnabled = ruleJSON(battery, notify);
    noEnabled.erase("enabled");
    json noMode = ruleJSON(battery, notify);
    noMode.erase("mode");
    // The path names the place where decoding stopped. A missing label is reported at the object
    // that should hold it, trigger.appCPUAbove; a label of the wrong type at the label itself,
    // trigger.batteryBelow.percent. The mode "Ask" has the right type but matches no mode, as case
    // counts, hence dataCorrupted instead of typeMismatch.
    const Case cases[] = {
        {"trigger without a case", ruleJSON(json::object(), notify), Kind::typeMismatch, "trigger",
         "Invalid number of keys found, expected one."},
        {"trigger with two cases",
         ruleJSON(json::parse(R"({"batteryBelow":{"percent":20},"devServerIdle":{"hours":2}})"), notify),
         Kind::typeMismatch, "trigger", "Invalid number of keys found, expected one."},
        {"action with two cases", ruleJSON(battery, json::parse(R"({"notify":{},"stopDevServer":{}})")),
         Kind::typeMismatch, "action", "Invalid number of keys found, expected one."},
        {"action case value not an object", ruleJSON(battery, json::parse(R"({"notify":true})")),
         Kind::typeMismatch, "action.notify", nullptr},
        {"empty action value as an array", ruleJSON(battery, json::parse(R"({"stopDevServer":[]})")),
         Kind::typeMismatch, "action.stopDevServer", nullptr},
        {"missing label",
         ruleJSON(json::parse(R"({"appCPUAbove":{"appID":"a","appName":"a","percent":1}})"), notify),
         Kind::keyNotFound, "trigger.appCPUAbove", nullptr},
        {"label of the wrong type", ruleJSON(json::parse(R"({"batteryBelow":{"percent":"20"}})"), notify),
         Kind::typeMismatch, "trigger.batteryBelow.percent", nullptr},
        {"fraction for minutes",
         ruleJSON(json::parse(R"({"memoryPressureCritical":{"minutes":2.5}})"), notify), Kind::typeMismatch,
         "trigger.memoryPressureCritical.minutes", nullptr},
        {"unknown mode", ruleJSON(battery, notify, "Ask"), Kind::dataCorrupted, "mode", nullptr},
        {"no enabled", noEnabled, Kind::keyNotFound, "", nullptr},
        {"no mode", noMode, Kind::keyNotFound, "", nullptr},
        {"trigger not an object", ruleJSON("batteryBelow", notify), Kind::typeMismatch, "trigger", nullptr},
    };
    for (const auto& c : cases) {
        // Caught by hand, not with EXPECT_THROW, because the contents of the exception are
        // compared.
        try {
            (void)decodeAutomationRule(c.rule);
            ADD_FAILURE() << c.what << " decoded";
        } catch (const AutomationDecodingError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.what;
            EXPECT_EQ(e.codingPath(), c.path) << c.what;
            if (c.description != nullptr) {
                EXPECT_EQ(e.debugDescription(), c.description) << c.what;
            }
        }
    }

    // In a list, the path begins with the index, and one bad rule fails the whole list.
    const json list = json::array({ruleJSON(battery, notify), ruleJSON(json::object(), notify)});
    // The rule at index 0 is valid, so 1.trigger shows that the index counts from zero and belongs
    // to the failing rule.
    try {
        (void)decodeAutomationRules(list.dump());
        ADD_FAILURE() << "list decoded";
    } catch (const AutomationDecodingError& e) {
        EXPECT_EQ(e.codingPath(), "1.trigger");
    }
}

TEST(AutomationRule, KeysThatAreNoCaseOrLabelAreIgnored) {
    // Only known case names count towards the one that is allowed: "extra" next to batteryBelow
    // does no harm, while a second known name such as devServerIdle is an error. Likewise "force"
    // inside stopDevServer is dropped.
    const auto rule =
        decodeAutomationRule(ruleJSON(json::parse(R"({"batteryBelow":{"percent":20},"extra":1})"),
                                      json::parse(R"({"stopDevServer":{"force":true}})")));
    EXPECT_EQ(rule.trigger, R::Trigger(R::BatteryBelow{20}));
    EXPECT_EQ(rule.action, R::Action(R::StopDevServer{}));
    EXPECT_EQ(decodeAutomationRule(ruleJSON(json::parse(R"({"batteryBelow":{"percent":20}})"),
                                            json::parse(R"({"notify":{}})")))
                  .action,
              R::Action(R::Notify{}));
}

TEST(AutomationRule, Summaries) {
    struct Case {
        R::Trigger trigger;
        R::Action action;
        const char* summary;
    };
    // Percentages are cut, not rounded, so 20.9 reads 20 and 80.9 reads 80; gigabytes keep their
    // fraction. NaN and 1e30 fit no 64-bit integer, and converting them to one is undefined in
    // C++, so they must be printed as floating point.
    const Case cases[] = {
        {R::DevServerIdle{24}, R::StopDevServer{},
         "When a dev server has been idle for 1 day, stop the server"},
        {R::BatteryBelow{20}, R::Notify{}, "When the battery drops below 20 %, notify me"},
        {R::BatteryBelow{20.9}, R::Notify{}, "When the battery drops below 20 %, notify me"},
        {R::AppMemoryAbove{"e", "Editor", 1.5}, R::QuitTriggeringApp{},
         "When Editor uses more than 1.5 GB of memory, quit it"},
        {R::AppCPUAbove{"n", "node", 80.9, 10}, R::QuitApp{"e", "Editor"},
         "When node stays above 80 % CPU for 10 min, quit Editor"},
        {R::MemoryPressureCritical{5}, R::Notify{}, "When memory pressure is critical for 5 min, notify me"},
        {R::AppMemoryAbove{"e", "Editor", 2}, R::Notify{},
         "When Editor uses more than 2 GB of memory, notify me"},
        {R::BatteryBelow{std::numeric_limits<double>::quiet_NaN()}, R::Notify{},
         "When the battery drops below nan %, notify me"},
        {R::BatteryBelow{1e30}, R::Notify{}, "When the battery drops below 1e+30 %, notify me"},
    };
    for (const auto& c : cases) EXPECT_EQ(R(c.trigger, c.action).summary(), c.summary);
}

TEST(AutomationRule, HoursText) {
    // Whole days read as days, so 36 stays in hours; 0 is divisible by 24 but still reads "0 h".
    // The last entry is 1e300 / 24 to six significant digits, far beyond an integer day count.
    const std::pair<double, const char*> cases[] = {
        {24, "1 day"},  {48, "2 days"}, {72, "3 days"}, {168, "7 days"}, {36, "36 h"},
        {0.5, "0.5 h"}, {1, "1 h"},     {12, "12 h"},   {0, "0 h"},      {1e300, "4.16667e+298 days"},
    };
    for (const auto& [hours, text] : cases) EXPECT_EQ(R::hours(hours), text) << hours;
}

TEST(AutomationRule, StoredList) {
    MemoryDefaults defaults;
    EXPECT_TRUE(R::loadAll(defaults).empty());
    const std::vector<R> rules{
        R(R::BatteryBelow{20}, R::Notify{}),
        R(R::AppCPUAbove{"tool:node", "node", 80, 10}, R::QuitTriggeringApp{}, R::Mode::automatic)};
    ASSERT_TRUE(R::storeAll(defaults, rules));
    EXPECT_EQ(R::loadAll(defaults), rules);

    // A number JSON cannot hold leaves the stored list as it was.
    auto bad = rules;
    // One infinite value makes storeAll refuse the whole list, including the two good rules in
    // front of it.
    bad.push_back(R(R::DevServerIdle{std::numeric_limits<double>::infinity()}, R::StopDevServer{}));
    EXPECT_FALSE(R::storeAll(defaults, bad));
    EXPECT_EQ(R::loadAll(defaults), rules);

    // One rule that does not read empties the list; so does text that is no JSON array.
    json stored = json::parse(*defaults.getData(R::defaultsKey));
    // The second rule gets a mode that does not exist; the untouched first rule is lost with it.
    stored[1]["mode"] = "later";
    defaults.setData(R::defaultsKey, stored.dump());
    EXPECT_TRUE(R::loadAll(defaults).empty());
    defaults.setData(R::defaultsKey, "{\"rules\":[]}");
    EXPECT_TRUE(R::loadAll(defaults).empty());
    defaults.setData(R::defaultsKey, "[");
    EXPECT_TRUE(R::loadAll(defaults).empty());
}

}  // namespace
}  // namespace korvista
