#pragma once

#include <sys/types.h>

#include <optional>

#include "Platform/Base/FsRoot.hpp"

// Process identity and signals. A pid alone does not name a process for long: the kernel hands it out again
// once the process is gone. A process is the pid together with its start time, and a signal goes out only
// after that pair has been checked, through a pidfd that keeps naming the checked process.
namespace korvista::platform {

// Start time in seconds since 1970: field 22 of /proc/<pid>/stat (clock ticks after boot) over the clock tick
// rate, plus the boot time ("btime" of /proc/stat), in the whole-second-plus-microseconds form the process
// list uses, so both give the same value. Absent when the process is gone or the files cannot be read.
std::optional<double> processStartTime(pid_t pid, const FsRoot& root = FsRoot::system());

enum class SignalResult {
    sent,             // the signal went to the checked process
    noProcess,        // no process with that pid (or it ended before the signal)
    identityChanged,  // the pid now names another process: nothing was sent
    notPermitted,     // the process belongs to someone this user may not signal
    failed,           // any other failure (no pidfd for the pid, for example a thread id)
};

// Sends `signal` (a <csignal> name; 0 only checks) to pid when its start time is still `expectedStartTime`,
// allowing a difference below 0.001 s. The pidfd is opened before the start time is read, so a pid reused
// after the check cannot receive the signal. A pid of 0 or below is never signalled. On a kernel without
// pidfds the check is followed by a plain kill.
SignalResult signalProcess(pid_t pid, double expectedStartTime, int signal);

// Whether a signal could reach pid: 0 when it could, else the error a signal 0 gives (ESRCH: no such process;
// EPERM: one that belongs to another user). Nothing is sent.
int signalZeroError(pid_t pid);

}  // namespace korvista::platform
