#pragma once

#include <csignal>
#include <string>

// A one-shot report's own files are removed when a signal ends it: SIGINT, SIGTERM, SIGHUP (the terminal
// closed) or SIGQUIT.
namespace korvista::korv {

// Holds those signals for a scope; a signal that comes meanwhile arrives at the end of the scope.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_{};
};

// While it lives, those signals first remove the file it watches (if any), then end the process as they
// would have. The path is kept in a fixed buffer, so the handler needs nothing but unlink. One at a time.
class RemoveOnSignal {
public:
    RemoveOnSignal();
    ~RemoveOnSignal();
    RemoveOnSignal(const RemoveOnSignal&) = delete;
    RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;

    // Watches `path`; false when it is too long to keep. Call with signals held when the file may already
    // exist, so no signal falls between making the file and watching it.
    bool watch(const std::string& path);
    // Removes the file now, then stops watching (in that order, so a signal in between finds nothing left).
    void removeNow();
    // Stops watching without removing.
    void forget();

private:
    void (*previous_[4])(int) = {SIG_DFL, SIG_DFL, SIG_DFL, SIG_DFL};
};

}  // namespace korvista::korv
