#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Base/FileDescriptor.hpp"

namespace korvista::platform {

// A stop request for one spawn, shared between the thread that runs the child and one that may stop it.
// Once cancelled, a spawn that has not started the child yet does not start it, and a running child is
// asked to end (SIGTERM through its pidfd, and to its process group) as if its time limit had passed.
class SpawnCancel {
public:
    SpawnCancel();
    ~SpawnCancel();
    SpawnCancel(const SpawnCancel&) = delete;
    SpawnCancel& operator=(const SpawnCancel&) = delete;

    // Any thread, any number of times; returns at once.
    void cancel();
    bool cancelled() const { return cancelled_.load(); }
    // Readable once cancelled (an eventfd); -1 when none could be made, and then the flag is looked at now
    // and then.
    int fd() const { return fd_.get(); }

private:
    std::atomic<bool> cancelled_{false};
    FileDescriptor fd_;
};

struct SpawnOptions {
    // Seconds from the start until the child's process group is asked to end (SIGTERM), then forced (SIGKILL)
    // after `killGraceSeconds`. 0 or less: no limit, the call waits for the child and its output as long as
    // they last.
    double timeoutSeconds = 0;
    double killGraceSeconds = 2;
    // Bytes kept of each stream; the rest is read and dropped so the child never stalls, and `truncated` is
    // set.
    std::size_t outputLimit = std::size_t{64} << 20;
    // Standard error goes into `output`, interleaved in the order written.
    bool mergeStderr = false;
    // Empty: the caller's working folder.
    std::string workingDirectory;
    // Variables set in the child on top of the caller's environment (a name given twice: the last wins).
    std::vector<std::pair<std::string, std::string>> environment;
    // Not owned; must outlive the call.
    SpawnCancel* cancel = nullptr;
};

struct SpawnResult {
    bool started = false;
    // The exit code when the child exited, else -1.
    int exitStatus = -1;
    // The signal that ended the child, else 0.
    int termSignal = 0;
    // The time limit passed before the child and its output were done, and the group was signalled.
    bool timedOut = false;
    // Output beyond `outputLimit` was dropped.
    bool truncated = false;
    std::string output;
    std::string errorOutput;
    // Why the child could not be started (the system's text for the error), empty when it started.
    std::string startError;
    // The spawn's SpawnCancel was cancelled before the child started or while it ran.
    bool cancelled = false;

    bool exited() const { return started && termSignal == 0 && exitStatus >= 0; }
};

// Runs one program to completion. argv[0] is the program's path, used as given (no search path, no shell);
// the arguments are passed element by element. The child gets /dev/null as standard input, pipes for its
// output (close-on-exec on the caller's side, so no other child inherits them), no other open descriptors,
// default signal handling, and its own process group, so a time limit ends its descendants too. Output is
// read while the child runs. The child is always reaped. Safe to call from several threads at once.
SpawnResult spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// This machine's path of a tool that the program names by its path on the other platform: "/usr/sbin/lsof"
// gives "/usr/bin/lsof" here. The given path is taken when it is an executable file; otherwise, for an
// absolute path, the tool's file name is looked for in /usr/bin, /bin, /usr/sbin and /sbin. Empty when this
// machine has no such tool.
std::string resolveTool(std::string_view systemPath);

// The first executable file called `name` in the folders of PATH, in order; relative entries are skipped, so
// the answer does not depend on the working folder. Empty when there is none.
std::string findInSearchPath(std::string_view name);

}  // namespace korvista::platform
