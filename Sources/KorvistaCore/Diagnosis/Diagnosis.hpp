#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KorvistaCore/Events/CrashReports.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"
#include "KorvistaCore/Status/ICloudStatus.hpp"
#include "KorvistaCore/Status/USBLinkCheck.hpp"

namespace korvista {

// Why the computer is slow right now: the verdict of one snapshot and its recent processor samples.
struct Diagnosis {
    enum class Severity { ok = 0, info = 1, warning = 2, critical = 3 };

    // The fix a finding offers; the page carries it out.
    struct Action {
        enum class Kind {
            quitApp,
            openStorage,
            openStartupItems,
            openProjects,
            restartMac,
            openBatterySettings
        };
        Kind kind = Kind::openStorage;
        std::string id;    // quitApp: the app group's id
        std::string name;  // quitApp: the app's name
        static Action quitApp(std::string id, std::string name) {
            return {Kind::quitApp, std::move(id), std::move(name)};
        }
        friend bool operator==(const Action&, const Action&) = default;
    };

    struct Finding {
        std::string id;
        Severity severity = Severity::info;
        std::string title;
        std::string detail;
        std::vector<std::string> evidence;
        std::optional<Action> action;
        friend bool operator==(const Finding&, const Finding&) = default;
    };

    Severity severity = Severity::ok;
    std::string headline;
    std::string summary;
    std::vector<Finding> findings;  // most severe first
    double date = 0;                // the diagnosed snapshot's
    friend bool operator==(const Diagnosis&, const Diagnosis&) = default;
};

constexpr int rawValue(Diagnosis::Severity s) {
    return static_cast<int>(s);
}

// Everything the rules read.
struct DiagnosisInput {
    struct IdleServers {
        std::int64_t count = 0;
        std::uint64_t memory = 0;
        friend bool operator==(const IdleServers&, const IdleServers&) = default;
    };

    // `lowPowerMode`: the power profile "power-saver" (platform::powerSaverActive, a bus call the caller
    // makes off the main thread).
    DiagnosisInput(SystemSnapshot snapshot, std::vector<double> recentCPU,
                   std::map<std::string, std::vector<double>> recentAppCPU, bool lowPowerMode);

    SystemSnapshot snapshot;
    std::vector<double> recentCPU;                            // whole machine, percent, oldest first
    std::map<std::string, std::vector<double>> recentAppCPU;  // by app group id, percent of one core
    std::optional<std::int64_t> startupItemCount;
    IdleServers idleServers;
    bool lowPowerMode = false;
    std::vector<USBLinkCheck::SlowLink> slowUSB;
    std::vector<CrashSummary> crashSummaries;
    bool spotlightCardShown = false;
    std::optional<ICloudStatus> iCloud;
};

namespace Diagnostician {

// Runs every rule in its fixed order and builds the verdict. Pure apart from the locale of its texts.
Diagnosis diagnose(const DiagnosisInput& input);

// Low Power Mode as the machine reports it now: a call on the system bus that may take half a second, so
// never on the main thread.
bool readLowPowerMode();

// The cloud service a sync client syncs with, by its process name (Nextcloud, Dropbox, Syncthing, ...);
// absent for any other process.
std::optional<std::string_view> syncService(std::string_view process);

}  // namespace Diagnostician

}  // namespace korvista

template <>
struct std::hash<korvista::Diagnosis::Action> {
    std::size_t operator()(const korvista::Diagnosis::Action& a) const noexcept;
};
