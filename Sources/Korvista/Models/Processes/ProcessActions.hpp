#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "KorvistaCore/Model/ProcessRecords.hpp"
#include "Platform/Processes/ProcessControl.hpp"

// Quitting or force-quitting an app group or one process that the user picked or an automation names. Every
// pid is checked to still be the sampled process (its start time) and the signal goes through a pidfd; this
// application, pid 0 and pid 1 are never signalled, nor is a process of another user than the one who runs
// the application (its real user id decides, so running it as root does not make every process its own). The
// system group is never quit as a whole: that would end the display server, the shells and every daemon.
namespace korvista::ProcessActions {

struct Outcome {
    bool done = true;
    std::string message;  // the text shown to the user when not done

    static Outcome ok() { return {}; }
    static Outcome failed(std::string text) { return {false, std::move(text)}; }
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

// An application that the desktop can ask to quit by itself, before plain signals are used.
struct RunningApp {
    std::int32_t pid = 0;
    std::optional<std::string> bundlePath;
    std::function<void(bool force)> terminate;
};

// What the actions do to the machine; tests replace it.
struct System {
    std::int32_t ownPID = 0;
    std::function<bool(std::int32_t pid, double startTime, bool hasDetails)> isSame;
    std::function<platform::SignalResult(std::int32_t pid, double startTime, bool hasDetails, int signal)>
        send;
    // The desktop's running applications with a given identifier, and the one with a pid. This desktop has no
    // service that asks an application to quit, so the defaults find none and signals are used.
    std::function<std::vector<RunningApp>(const std::string& bundleID)> runningApps;
    std::function<std::optional<RunningApp>(std::int32_t pid)> runningApp;
    std::uint32_t ownUID = 0;  // the real user id of this application: whose processes are its own

    static const System& system();
};

// Whether the pid may be signalled: at least 2, not this process, this user's, still the sampled process.
bool eligible(const ProcessSample& process, const System& system);

// Whether a group may be quit, force-quit or paused as a whole: every group but the system's.
bool mayActOnGroup(const AppGroup& group);

Outcome quit(const AppGroup& group, bool force, const System& system = System::system());
Outcome quit(const ProcessSample& process, bool force, const System& system = System::system());

}  // namespace korvista::ProcessActions
