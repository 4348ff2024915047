#pragma once

#include <array>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Base/Spawn.hpp"

namespace korvista {

// One completed test of the connection's quality, as a network quality tool reports it.
struct NetworkQualityResult {
    enum class Rating { low, medium, high };

    std::string id;   // canonical upper-case UUID text
    double date = 0;  // seconds since 1970; stored as seconds since 2001
    double downloadMbps = 0;
    double uploadMbps = 0;
    std::optional<double> downloadRPM;
    std::optional<double> uploadRPM;
    std::optional<double> idleLatencyMs;
    std::optional<std::string> interface;
    std::optional<std::string> endpoint;

    // The lower of the two responsiveness figures, or the one that is there.
    std::optional<double> responsivenessRPM() const;
    std::optional<Rating> rating() const;
    friend bool operator==(const NetworkQualityResult&, const NetworkQualityResult&) = default;
};

inline constexpr std::array kNetworkQualityRatingNames{
    std::pair{NetworkQualityResult::Rating::low, std::string_view{"low"}},
    std::pair{NetworkQualityResult::Rating::medium, std::string_view{"medium"}},
    std::pair{NetworkQualityResult::Rating::high, std::string_view{"high"}}};
std::string_view toString(NetworkQualityResult::Rating rating);
// "Low", "Medium", "High".
std::string_view label(NetworkQualityResult::Rating rating);

// The keys are the field names, absent optionals are left out, "id" is a UUID and "date" counts from 2001.
// Throws on a missing or mistyped required key, a mistyped optional one, an id that is no UUID, or (on
// encode) a number that is not finite.
void to_json(nlohmann::json& j, const NetworkQualityResult& result);
void from_json(const nlohmann::json& j, NetworkQualityResult& result);

namespace NetworkQuality {

inline constexpr std::size_t historyLimit = 10;

// The tool's JSON report: dl_throughput and ul_throughput (bits per second) are required; dl_responsiveness,
// ul_responsiveness (RPM), base_rtt (ms), interface_name and test_endpoint are taken when of their type.
// The result gets a new id and `date`.
std::optional<NetworkQualityResult> parse(std::string_view output, double date);
// Below 300 RPM low, above 1000 high, else medium.
NetworkQualityResult::Rating rating(double rpm);
// The new result first, then the given ones, at most historyLimit.
std::vector<NetworkQualityResult> history(const NetworkQualityResult& adding,
                                          const std::vector<NetworkQualityResult>& to);

// The stored history (a JSON array, newest first). An element that does not decode is dropped and the
// others kept, so one damaged entry does not cost the rest; bytes that are no JSON array give none.
std::vector<NetworkQualityResult> decodeHistory(std::string_view bytes);
// Compact JSON; none when a result holds a number that is not finite.
std::optional<std::string> encodeHistory(const std::vector<NetworkQualityResult>& results);

// The test tool: an executable "networkQuality" on PATH; empty when there is none. Linux has no such test
// of its own, so the card that runs it shows only while one is installed.
std::string toolPath();

}  // namespace NetworkQuality

// One run of the tool ("-c -s": a JSON report, upload and download one after the other), which another
// thread may stop. One object serves one run.
class NetworkQualityRun {
public:
    explicit NetworkQualityRun(std::string tool = NetworkQuality::toolPath());
    NetworkQualityRun(const NetworkQualityRun&) = delete;
    NetworkQualityRun& operator=(const NetworkQualityRun&) = delete;

    // Blocks its caller until the tool ends; call it off the main thread. Nothing when cancelled, when the
    // tool cannot start or exits with a status other than 0, or when its report is not usable.
    std::optional<NetworkQualityResult> run();
    // Any thread, any time: a tool not started yet never starts; a running one is asked to end.
    void cancel();
    bool isCancelled() const;

private:
    std::string tool_;
    mutable std::mutex lock_;
    bool cancelled_ = false;
    platform::SpawnCancel stop_;
};

}  // namespace korvista
