#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvista {

// The state of the user's cloud drive sync, from the other platform's drive tool. This platform has no such
// tool, so `read()` gives the value of a tool that does not start.
struct ICloudStatus {
    enum class Health { off, notSignedIn, idle, syncing, stalled, unknown };
    Health health = Health::unknown;
    std::optional<bool> driveOn;
    int containers = 0;
    int disabledContainers = 0;
    int pendingContainers = 0;
    int stalledContainers = 0;
    std::optional<int> itemsToUpload;
    std::optional<int> itemsToDownload;
    std::optional<std::int64_t> bytesRemaining;

    bool isSyncing() const { return health == Health::syncing; }
    bool isStuck() const { return health == Health::stalled; }
    bool needsAttention() const { return isSyncing() || isStuck(); }

    static ICloudStatus read();
    static ICloudStatus parse(std::string_view status, std::string_view quota);
    static std::optional<std::int64_t> parseQuota(std::string_view quota);
    static std::vector<std::string> values(std::string_view marker, std::string_view line);
    static std::optional<int> itemCount(std::string_view line);
    friend bool operator==(const ICloudStatus&, const ICloudStatus&) = default;
};

std::string toString(ICloudStatus::Health health);

}  // namespace korvista
