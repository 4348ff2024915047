#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "KorvistaCore/Model/ProcessRecords.hpp"
#include "Platform/Processes/ProcessControl.hpp"
#include "Platform/Windows/X11Windows.hpp"

// Quitting or force-quitting an app group or one process that the user picked or an automation names. Every
// pid is checked to still be the sampled process (its start time) and the signal goes through a pidfd; this
// application, pid 0 and pid 1 are never signalled, nor is a process of another user than the one who runs
// the application (its real user id decides, so running it as root does not make every process its own). The
// system group is never quit as a whole: that would end the display server, the shells and every daemon.
//
// A quit is polite first: the windows of the processes are asked to close, as the window manager's close
// button does, so an app can ask to save or decline; only the processes without a window (and not started by
// one that has) get SIGTERM. A window counts as a process's only where the X server names that process as
// its owner (a local client); one it cannot vouch for (a client over TCP) is not asked, and its process is
// signalled as a windowless one. A force quit sends SIGKILL to them all.
namespace korvista::ProcessActions {

struct Outcome {
    // Why nothing could be asked to quit.
    enum class Refusal { none, systemGroup, otherUser, gone, refused };

    bool done = true;
    std::string message;  // the text shown to the user when not done
    Refusal refusal = Refusal::none;

    static Outcome ok() { return {}; }
    static Outcome failed(std::string text, Refusal why = Refusal::refused) {
        return {false, std::move(text), why};
    }
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

// The refusal as a clause after "Could not quit <name>: ": "it belongs to another user", ...; empty for none.
std::string refusalClause(Outcome::Refusal refusal);

// What the actions do to the machine; tests replace it.
struct System {
    std::int32_t ownPID = 0;
    std::function<bool(std::int32_t pid, double startTime, bool hasDetails)> isSame;
    std::function<platform::SignalResult(std::int32_t pid, double startTime, bool hasDetails, int signal)>
        send;
    std::uint32_t ownUID = 0;  // the real user id of this application: whose processes are its own
    // Whether the kernel lets this application signal the pid (a signal-zero check); asked for another
    // user's process only, and only as root.
    std::function<bool(std::int32_t pid)> maySignal;
    // A connection to the session's windows, made for each quit; none (or empty) without an X11 display, and
    // then signals alone are used.
    std::function<std::unique_ptr<platform::WindowSystem>()> windows;

    static const System& system();
};

// Whether a process of the user `uid` is one this application acts on: its own user's, and every user's for
// root (`ownUID` 0).
bool mayActOn(std::uint32_t uid, std::uint32_t ownUID);

// Whether the pid may be signalled: at least 2, not this process, this user's (or, as root, one the kernel
// lets it signal), still the sampled process.
bool eligible(const ProcessSample& process, const System& system);

// Whether a group may be quit, force-quit or paused as a whole: every group but the system's.
bool mayActOnGroup(const AppGroup& group);

// Whether every process of the group belongs to another user than this application's, so that nothing of it
// can be quit; false for a group without processes, and always for root.
bool belongsToOthers(const AppGroup& group, std::uint32_t ownUID);

Outcome quit(const AppGroup& group, bool force, const System& system = System::system());
Outcome quit(const ProcessSample& process, bool force, const System& system = System::system());

}  // namespace korvista::ProcessActions
