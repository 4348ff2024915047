/*
 * Deletes one watched file when an ending signal arrives, then lets that signal end the process.
 * The handler and the watching methods share a path buffer and an atomic flag, and the flag is up
 * only while the buffer holds a complete path. The destructors put back the signal mask or
 * handlers found at construction.
 */
#include "korv/SignalCleanup.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <iterator>

namespace korvista::korv {

namespace {

// The signals that end the process and leave the report's file behind unless handled.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

char gPath[4096];
std::atomic<bool> gWatching{false};

extern "C" void removeAndDie(int sig) {
    if (gWatching.load()) ::unlink(gPath);
    // With the default action back, the raised signal ends the process itself, so the parent sees
    // death by signal, not a normal exit.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

SignalsHeld::SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : kEndingSignals) sigaddset(&set, sig);
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

SignalsHeld::~SignalsHeld() {
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

RemoveOnSignal::RemoveOnSignal() {
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
        previous_[i] = std::signal(kEndingSignals[i], removeAndDie);
}

RemoveOnSignal::~RemoveOnSignal() {
    gWatching.store(false);
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
        std::signal(kEndingSignals[i], previous_[i] == SIG_ERR ? SIG_DFL : previous_[i]);
}

bool RemoveOnSignal::watch(const std::string& path) {
    // The closing zero byte needs room too, so 4095 bytes is the longest path kept. A refused path
    // leaves an earlier watch in force.
    if (path.size() >= sizeof gPath) return false;
    // Lowered during the copy, so a signal now cannot unlink a half-written path.
    gWatching.store(false);
    std::memcpy(gPath, path.c_str(), path.size() + 1);
    gWatching.store(true);
    return true;
}

void RemoveOnSignal::removeNow() {
    if (gWatching.load()) ::unlink(gPath);
    gWatching.store(false);
}

void RemoveOnSignal::forget() {
    gWatching.store(false);
}

}  // namespace korvista::korv
