#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "KorvistaCore/Model/HardwareRecords.hpp"
#include "Platform/Sensors/Hwmon.hpp"

namespace korvista {

class Clock;
class SMCClient;

// Reads the machine's temperature, voltage, current and power sensors and its fans: the headline values of
// one tick (`sample()`) and the full named list (`allSensors()`), built once and then refreshed a slice at a
// time. Two sources: the hardware monitors (the sensor services) and the system management controller.
// One instance per system sampler, used from its serial queue only.
class SensorSampler {
public:
    SensorSampler(platform::HwmonSource& services, std::unique_ptr<SMCClient> smc, const Clock& clock,
                  bool appleSilicon);
    SensorSampler();
    ~SensorSampler();
    SensorSampler(const SensorSampler&) = delete;
    SensorSampler& operator=(const SensorSampler&) = delete;

    SensorStats sample();
    std::vector<SensorReading> allSensors();

    // Which headline a temperature service counts for.
    enum class Headline { cpu, gpu, battery };
    static std::optional<Headline> headline(std::string_view product);
    // The mean of the values above 0 and at most 130; absent when none.
    static std::optional<double> average(const std::vector<double>& values);
    // The printable ASCII run at the start of a fan's identification bytes.
    static std::optional<std::string> fanName(const std::vector<std::uint8_t>& data);
    // Display name and group of a sensor service.
    static std::pair<std::string, std::string> hidLabel(std::string_view product, SensorReading::Kind kind);
    // The number at the start of a text (any numeric characters; absent when they do not read as decimal).
    static std::optional<std::int64_t> leadingInt(std::string_view text);
    // The group of a controller key without a known name.
    static std::string smcGroup(std::string_view key, SensorReading::Kind kind);
    // The known controller keys' display names and groups.
    static const std::map<std::string, std::pair<std::string, std::string>, std::less<>>& smcNames();
    // A reading's identity in the full list: the kind is part of it, so two services of different kinds that
    // share a product name never stand for each other.
    static std::string serviceId(SensorReading::Kind kind, std::string_view product, int occurrence);
    // Whether a value lies in the valid range of its kind (both bounds included).
    static bool inRange(SensorReading::Kind kind, double value);

    // Each full-list call spends at most this long refreshing.
    static constexpr double kRefreshBudgetMillis = 60;
    // The headline services are listed again after this long.
    static constexpr std::uint64_t kServicesMaxAgeNanos = 60'000'000'000;
    static constexpr std::int64_t kMaxSmcKeys = 8192;

private:
    enum class Slot { temperature, voltage, current, power, fan };
    struct ServiceCache {
        std::optional<std::vector<platform::SensorChannel>> services;
        std::uint64_t fetchedAt = 0;
    };
    struct WatchedKey {
        std::string key;
        std::string type;
        std::uint32_t size = 0;
        SensorReading::Kind kind = SensorReading::Kind::temperature;
    };
    struct SmcSource {
        std::string key;
        std::uint32_t size = 0;
        std::string type;
    };
    struct ServiceSource {
        Slot slot = Slot::temperature;
        std::size_t index = 0;
    };
    struct Refresh {
        std::string id;
        std::variant<SmcSource, ServiceSource> source;
    };
    // A fan with the key or service its speed is re-read from.
    struct FanSource {
        SensorStats::Fan fan;
        std::variant<SmcSource, ServiceSource> source;
    };

    static SensorReading::Kind kindOf(Slot slot);
    static platform::SensorChannelKind channelKind(Slot slot);

    // Headline temperatures by group.
    struct HeadlineLists {
        std::vector<double> cpu, gpu, battery;
    };
    HeadlineLists hidReadings();
    std::optional<double> smcTemperature(std::string_view key);
    std::vector<FanSource> smcFans();
    std::vector<FanSource> serviceFans(const std::vector<platform::SensorChannel>& channels,
                                       std::size_t firstNumber);

    const std::vector<platform::SensorChannel>& serviceArray(Slot slot);
    std::vector<SensorReading> serviceReadings(Slot slot);
    std::optional<double> serviceValue(Slot slot, std::size_t index);
    std::vector<SensorReading> smcSensorReadings();
    const std::vector<WatchedKey>& loadWatchedKeys();
    std::optional<double> refreshValue(const Refresh& entry);

    platform::HwmonSource& services_;
    std::unique_ptr<SMCClient> smc_;
    const Clock& clock_;
    bool appleSilicon_ = false;

    std::optional<std::vector<platform::SensorChannel>> headlineServices_;
    std::uint64_t servicesFetchedAt_ = 0;

    std::map<Slot, ServiceCache> listServices_;
    std::optional<std::vector<WatchedKey>> watchedKeys_;
    std::optional<std::vector<WatchedKey>> liveKeys_;
    std::vector<SensorReading> idleSMC_;
    std::vector<SensorReading> idleHID_;
    std::optional<std::vector<SensorReading>> cachedSensors_;
    std::map<std::string, std::size_t, std::less<>> sensorIndex_;
    std::vector<Refresh> refreshQueue_;
    std::size_t refreshCursor_ = 0;
};

}  // namespace korvista
