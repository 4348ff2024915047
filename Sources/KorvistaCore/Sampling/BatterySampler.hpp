#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KorvistaCore/Model/BatteryRecords.hpp"
#include "Platform/Power/Battery.hpp"

namespace korvista {

class Clock;

// Turns the internal battery and its power adapter into one BatteryStats per call, or nothing on a machine
// without a battery. Used from one serial queue only.
class BatterySampler {
public:
    // Far longer than the power-management tool ever takes, yet a bound on a hung one.
    static constexpr double kToolTimeLimitSeconds = 30;

    explicit BatterySampler(platform::BatterySource& source, const Clock& clock,
                            std::string chargeLimitTool = "/usr/bin/pmset",
                            double toolTimeLimitSeconds = kToolTimeLimitSeconds);
    BatterySampler();
    BatterySampler(const BatterySampler&) = delete;
    BatterySampler& operator=(const BatterySampler&) = delete;

    std::optional<BatteryStats> sample();

    // The charge limit in a power-management report: the number after "chargeSocLimitSoc", kept only from 50
    // to 99.
    static std::optional<std::int64_t> parseChargeLimit(const std::optional<std::string>& text);
    // What a sample reads besides the battery's own properties.
    struct Context {
        std::optional<double> timeRemaining;  // s
        bool optimizedChargingEngaged = false;
        std::optional<std::int64_t> chargeLimitPercent;
    };
    // Builds the reading from the battery's properties and the adapter details.
    static std::optional<BatteryStats> parse(const platform::BatteryProperties& properties,
                                             const std::optional<platform::PowerAdapter>& adapter,
                                             const Context& context);
    static std::optional<BatteryStats> parse(const platform::BatteryProperties& properties,
                                             const std::optional<platform::PowerAdapter>& adapter);
    // The standard output of a tool run without a shell, standard error discarded; absent when it cannot be
    // started. A tool that hangs is ended after the time limit, so it cannot stall sampling.
    static std::optional<std::string> run(const std::string& path, const std::vector<std::string>& arguments,
                                          double timeLimitSeconds = kToolTimeLimitSeconds);

    // The charge limit is asked again only after this much uptime.
    static constexpr std::uint64_t kChargeLimitRecheckNanos = 299'999'999'999;

private:
    bool optimizedChargingEngaged();
    std::optional<std::int64_t> chargeLimit();
    void countHeat(BatteryStats& stats, bool heatLimited);

    platform::BatterySource& source_;
    const Clock& clock_;
    std::string chargeLimitTool_;
    double toolTimeLimitSeconds_;
    bool lookedUp_ = false;
    std::optional<std::string> service_;  // the battery, once looked up
    struct Limit {
        std::optional<std::int64_t> value;
        std::uint64_t checked = 0;  // uptime in ns of the last read; 0: never read
    } limit_;
    struct Heat {
        std::uint64_t last = 0;  // uptime in ns of the last sample on the adapter
        bool limited = false;    // that sample found charging held back by heat
        std::uint64_t nanos = 0;
    } heat_;
};

}  // namespace korvista
