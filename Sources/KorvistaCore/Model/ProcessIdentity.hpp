#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "Platform/Processes/ProcessControl.hpp"

// The check made right before a signal goes to a sampled process: the pid must still name the process that
// was sampled, so that a pid taken over by a new process is never stopped, resumed or ended in its place.
namespace korvista::ProcessIdentity {

// What the check reads of the machine; the defaults read /proc and send signal 0 with kill.
struct Probe {
    // The start time of the process with that pid (seconds since 1970), absent when it cannot be read.
    std::function<std::optional<double>(std::int32_t)> startTime;
    // errno of kill(pid, 0), 0 when it succeeds.
    std::function<int(std::int32_t)> signalZero;

    static const Probe& system();
};

// True when `pid` still names the sampled process.
// With details: its start time now differs from `startTime` by less than 0.001 s.
// Without details (the sample's start time may be made up): the process's start time cannot be read, and
// signal 0 fails with EPERM, that is the process exists and belongs to someone else.
// A pid of 0 or below never names a sampled process.
bool isSame(std::int32_t pid, double startTime, bool hasDetails, const Probe& probe = Probe::system());

// Sends `signal` only when the pid still names the sampled process. With details, the check and the signal go
// through one pidfd (platform::signalProcess), so a pid reused after the check cannot be hit. Without details
// the check above is made and the result is notPermitted when it holds, as such a process belongs to someone
// this user cannot signal, and identityChanged or noProcess otherwise; nothing is sent.
platform::SignalResult send(std::int32_t pid, double startTime, bool hasDetails, int signal);

}  // namespace korvista::ProcessIdentity
