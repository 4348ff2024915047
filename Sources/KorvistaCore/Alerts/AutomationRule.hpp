#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace korvista {

class Defaults;

// A user's automation: when a condition holds, do one thing, after asking or on its own.
struct AutomationRule {
    // Triggers, in their declared order.
    struct DevServerIdle {
        double hours = 0;
        friend bool operator==(const DevServerIdle&, const DevServerIdle&) = default;
    };
    struct BatteryBelow {
        double percent = 0;  // 0 to 100; only while the adapter is not connected
        friend bool operator==(const BatteryBelow&, const BatteryBelow&) = default;
    };
    struct AppMemoryAbove {
        std::string appID;     // the app group's id; the engine finds the app by it
        std::string appName;   // saved with the rule, used only in its description
        double gigabytes = 0;  // units of 2^30 bytes
        friend bool operator==(const AppMemoryAbove&, const AppMemoryAbove&) = default;
    };
    struct AppCPUAbove {
        std::string appID;
        std::string appName;
        double percent = 0;  // percent of one core
        int64_t minutes = 0;
        friend bool operator==(const AppCPUAbove&, const AppCPUAbove&) = default;
    };
    struct MemoryPressureCritical {
        int64_t minutes = 0;
        friend bool operator==(const MemoryPressureCritical&, const MemoryPressureCritical&) = default;
    };
    using Trigger =
        std::variant<DevServerIdle, BatteryBelow, AppMemoryAbove, AppCPUAbove, MemoryPressureCritical>;

    // Actions, in their declared order.
    struct Notify {
        friend bool operator==(const Notify&, const Notify&) = default;
    };
    struct QuitTriggeringApp {
        friend bool operator==(const QuitTriggeringApp&, const QuitTriggeringApp&) = default;
    };
    struct QuitApp {
        std::string appID;
        std::string appName;
        friend bool operator==(const QuitApp&, const QuitApp&) = default;
    };
    struct StopDevServer {
        friend bool operator==(const StopDevServer&, const StopDevServer&) = default;
    };
    using Action = std::variant<Notify, QuitTriggeringApp, QuitApp, StopDevServer>;

    enum class Mode { ask, automatic };

    std::string id;  // canonical upper-case UUID text; never changes once made
    bool enabled = true;
    Trigger trigger = BatteryBelow{};
    Action action = Notify{};
    Mode mode = Mode::ask;

    static constexpr std::string_view defaultsKey = "automationRules";

    AutomationRule() = default;
    // A new rule with a fresh random id, enabled.
    AutomationRule(Trigger trigger, Action action, Mode mode = Mode::ask);

    // "When the battery drops below 20 %, notify me": no full stop.
    std::string summary() const;
    // "1 day", "2 days", "36 h", "0.5 h".
    static std::string hours(double hours);

    // The stored list; empty when nothing is stored or the list does not decode (one bad rule fails all).
    static std::vector<AutomationRule> loadAll(const Defaults& defaults);
    // Stores the whole list as a compact JSON array. False, with the stored value unchanged, when a number
    // is not finite.
    static bool storeAll(Defaults& defaults, const std::vector<AutomationRule>& rules);

    friend bool operator==(const AutomationRule&, const AutomationRule&) = default;
};

inline constexpr std::array kAutomationRuleModeNames{
    std::pair{AutomationRule::Mode::ask, std::string_view{"ask"}},
    std::pair{AutomationRule::Mode::automatic, std::string_view{"automatic"}}};
std::string_view toString(AutomationRule::Mode mode);
std::optional<AutomationRule::Mode> automationRuleModeFromString(std::string_view text);

// The case names of triggers and actions, in declared order (index = the variant's index).
inline constexpr std::array<std::string_view, 5> kAutomationTriggerNames{
    "devServerIdle", "batteryBelow", "appMemoryAbove", "appCPUAbove", "memoryPressureCritical"};
inline constexpr std::array<std::string_view, 4> kAutomationActionNames{"notify", "quitTriggeringApp",
                                                                        "quitApp", "stopDevServer"};

// Why a stored rule could not be read.
class AutomationDecodingError : public std::runtime_error {
public:
    enum class Kind { typeMismatch, keyNotFound, dataCorrupted };

    AutomationDecodingError(Kind kind, std::string codingPath, std::string debugDescription);

    Kind kind() const { return kind_; }
    // Where in the document, as keys and indexes joined by "." ("0.trigger"); empty for the top level.
    const std::string& codingPath() const { return codingPath_; }
    const std::string& debugDescription() const { return debugDescription_; }

private:
    Kind kind_;
    std::string codingPath_;
    std::string debugDescription_;
};

// One rule as {"id", "enabled", "trigger", "action", "mode"}; a trigger or action as an object with exactly
// one case name as key (other keys ignored) whose value is an object of the case's labels. Reading throws
// AutomationDecodingError; `codingPath` is prefixed to the paths it reports.
void to_json(nlohmann::json& j, const AutomationRule& rule);
AutomationRule decodeAutomationRule(const nlohmann::json& j, const std::string& codingPath = {});
void from_json(const nlohmann::json& j, AutomationRule& rule);
// A JSON array of rules; throws AutomationDecodingError (also for text that is no JSON).
std::vector<AutomationRule> decodeAutomationRules(std::string_view bytes);

}  // namespace korvista

template <>
struct std::hash<korvista::AutomationRule> {
    std::size_t operator()(const korvista::AutomationRule& v) const noexcept;
};
