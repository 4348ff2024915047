/*
 * Checks that a pid still names the process sampled earlier, and signals it on that condition.
 * isSame reads the machine through the probe it is given, while send hands detailed samples to the
 * platform layer and otherwise asks the system probe only to choose which refusal to return.
 */
#include "KorvistaCore/Model/ProcessIdentity.hpp"

#include <signal.h>

#include <cerrno>
#include <cmath>

namespace korvista::ProcessIdentity {

const Probe& Probe::system() {
    static const Probe probe{
        [](std::int32_t pid) { return platform::processStartTime(pid); },
        [](std::int32_t pid) { return platform::signalZeroError(pid); },
    };
    return probe;
}

bool isSame(std::int32_t pid, double startTime, bool hasDetails, const Probe& probe) {
    // kill() reads 0 and negative pids as process groups or "every process".
    if (pid <= 0) return false;
    const auto current = probe.startTime(pid);
    if (hasDetails) return current && std::fabs(*current - startTime) < 0.001;
    // A start time that can be read now means that the pid does not name the unreadable process of
    // the sample.
    if (current) return false;
    return probe.signalZero(pid) == EPERM;
}

platform::SignalResult send(std::int32_t pid, double startTime, bool hasDetails, int signal) {
    if (hasDetails) return platform::signalProcess(pid, startTime, signal);
    if (pid <= 0) return platform::SignalResult::noProcess;
    const Probe& probe = Probe::system();
    if (probe.startTime(pid)) return platform::SignalResult::identityChanged;
    switch (probe.signalZero(pid)) {
        case EPERM: return platform::SignalResult::notPermitted;
        case ESRCH: return platform::SignalResult::noProcess;
        // Includes 0: this user could signal the process, so it is not the one sampled.
        default: return platform::SignalResult::identityChanged;
    }
}

}  // namespace korvista::ProcessIdentity
