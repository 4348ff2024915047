#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvista {

// The state of the machine's backups: where they go, whether one runs and when the last one finished.
struct TimeMachineInfo {
    struct Destination {
        std::string name;
        std::string kind;
        std::optional<std::string> mountPoint;
        friend bool operator==(const Destination&, const Destination&) = default;
    };
    struct Progress {
        bool running = false;
        std::optional<std::string> phase;
        std::optional<double> fraction;  // 0 to 1
        friend bool operator==(const Progress&, const Progress&) = default;
    };

    std::vector<Destination> destinations;  // empty: no backup is set up
    Progress progress;
    std::optional<double> lastBackup;  // seconds since 1970
    bool destinationReachable = false;
    // The backups could not be read for lack of access (the backup device is not connected or not readable
    // by this user); the last backup is then unknown, never "none yet".
    bool needsFullDiskAccess = false;
    // The program whose backups these are ("Déjà Dup", "Timeshift"), named in every text; empty when none is
    // set up.
    std::string tool;
    friend bool operator==(const TimeMachineInfo&, const TimeMachineInfo&) = default;
};

}  // namespace korvista
