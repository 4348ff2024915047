#pragma once

namespace korvista {

// The state of the user's cloud drive sync. This platform has no such service, so readers give none.
struct ICloudStatus {
    enum class Health { off, notSignedIn, idle, syncing, stalled, unknown };
    Health health = Health::unknown;
    friend bool operator==(const ICloudStatus&, const ICloudStatus&) = default;
};

}  // namespace korvista
