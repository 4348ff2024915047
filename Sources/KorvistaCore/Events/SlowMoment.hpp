#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Sensors/Thermal.hpp"

namespace korvista {

// A stretch of time in which the machine was slow, with up to three causes and their culprit apps.
// Dates are seconds since 1970.
struct SlowMoment {
    // Ordered by declaration: noticeable < bad < severe. The raw value is what the history stores.
    enum class Severity { noticeable = 1, bad = 2, severe = 3 };

    // What made a moment slow; the declaration order is also the order of `allKinds`.
    enum class Kind { memory, swap, cpu, gpu, thermal, hang, disk };

    // An app blamed for a cause. `value` is in the unit of the cause's kind.
    struct Culprit {
        std::string appID;
        std::string name;
        double value = 0;

        const std::string& id() const { return appID; }
        friend bool operator==(const Culprit&, const Culprit&) = default;
    };

    struct Cause {
        Kind kind = Kind::memory;
        double seconds = 0;  // how long the cause held
        double peak = 0;     // its highest figure, unit by kind
        std::vector<Culprit> apps;
        // For heat: the signs that fired while it held, each once, in the order first seen.
        std::vector<platform::ThermalSignal> signs{};

        Kind id() const { return kind; }
        friend bool operator==(const Cause&, const Cause&) = default;
    };

    double start = 0;
    double end = 0;
    Severity severity = Severity::noticeable;
    std::vector<Cause> causes;

    double id() const { return start; }
    double duration() const { return end - start; }
    // A length for people: "1 s" up to "59 s", "1 min 30 s" below ten minutes, then whole minutes ("10m").
    static std::string lengthText(double seconds);
    friend bool operator==(const SlowMoment&, const SlowMoment&) = default;
};

// "Noticeable", "Slow", "Very slow".
std::string label(SlowMoment::Severity severity);
// The headline of a cause: "Processor at up to 97%".
std::string title(const SlowMoment::Cause& cause);
// The culprits with their figures: "Editor 63%, Browser 12%"; empty without culprits. A figure that is not a
// finite number shows as 0.
std::string appsLine(const SlowMoment::Cause& cause);

inline constexpr std::array kSlowMomentKindNames{
    std::pair{SlowMoment::Kind::memory, std::string_view("memory")},
    std::pair{SlowMoment::Kind::swap, std::string_view("swap")},
    std::pair{SlowMoment::Kind::cpu, std::string_view("cpu")},
    std::pair{SlowMoment::Kind::gpu, std::string_view("gpu")},
    std::pair{SlowMoment::Kind::thermal, std::string_view("thermal")},
    std::pair{SlowMoment::Kind::hang, std::string_view("hang")},
    std::pair{SlowMoment::Kind::disk, std::string_view("disk")},
};

std::string_view toString(SlowMoment::Kind kind);
std::optional<SlowMoment::Kind> slowMomentKindFromString(std::string_view text);
int rawValue(SlowMoment::Severity severity);
// None for any integer but 1, 2 and 3.
std::optional<SlowMoment::Severity> slowMomentSeverityFromRaw(long long raw);

// JSON with the field names as keys, written in declaration order; a cause's `signs` only when it has any.
// Readers require every other key and refuse a
// wrong type, a severity outside 1...3 and an unknown kind text (they throw nlohmann::json exceptions).
void to_json(nlohmann::json& j, const SlowMoment::Culprit& culprit);
void to_json(nlohmann::ordered_json& j, const SlowMoment::Culprit& culprit);
void from_json(const nlohmann::json& j, SlowMoment::Culprit& culprit);
void to_json(nlohmann::json& j, const SlowMoment::Cause& cause);
void to_json(nlohmann::ordered_json& j, const SlowMoment::Cause& cause);
void from_json(const nlohmann::json& j, SlowMoment::Cause& cause);
void to_json(nlohmann::json& j, const SlowMoment& moment);
void to_json(nlohmann::ordered_json& j, const SlowMoment& moment);
void from_json(const nlohmann::json& j, SlowMoment& moment);

// The causes as the history stores them: a compact JSON array of cause objects. None when a number is not
// finite (such a document cannot be written).
std::optional<std::string> encodeCauses(const std::vector<SlowMoment::Cause>& causes);
// The stored causes read back; none when the text does not decode as an array of causes.
std::optional<std::vector<SlowMoment::Cause>> decodeCauses(std::string_view text);

}  // namespace korvista
