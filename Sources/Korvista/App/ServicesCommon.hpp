#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace korvista {

class Clock;
class Defaults;
class NotificationPoster;

// What every topic service works with: the settings, the clock, this application's own stores, the
// notifications and the time zone.
struct ServicesCommon {
    Defaults* defaults = nullptr;                     // used on the pipeline's queue too
    const Clock* clock = nullptr;                     // none: the system's
    std::optional<std::filesystem::path> historyURL;  // none: Paths::historyDatabase()
    std::filesystem::path alertLogPath;               // alerts.json
    NotificationPoster* notifications = nullptr;      // none: nothing is posted
    std::string timeZone;                             // IANA id; empty for the system's
};

}  // namespace korvista
