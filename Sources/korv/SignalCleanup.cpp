#include "korv/SignalCleanup.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace korvista::korv {

namespace {

char gPath[4096];
std::atomic<bool> gWatching{false};

extern "C" void removeAndDie(int sig) {
    if (gWatching.load()) ::unlink(gPath);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

SignalsHeld::SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

SignalsHeld::~SignalsHeld() {
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

RemoveOnSignal::RemoveOnSignal() {
    previousInt_ = std::signal(SIGINT, removeAndDie);
    previousTerm_ = std::signal(SIGTERM, removeAndDie);
}

RemoveOnSignal::~RemoveOnSignal() {
    gWatching.store(false);
    std::signal(SIGINT, previousInt_ == SIG_ERR ? SIG_DFL : previousInt_);
    std::signal(SIGTERM, previousTerm_ == SIG_ERR ? SIG_DFL : previousTerm_);
}

bool RemoveOnSignal::watch(const std::string& path) {
    if (path.size() >= sizeof gPath) return false;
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
