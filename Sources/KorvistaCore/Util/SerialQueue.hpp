#pragma once

#include <functional>
#include <memory>
#include <string>

#include "KorvistaCore/Util/TaskQueue.hpp"

namespace korvista {

// One worker thread that runs work items one after another, in the order they were handed in, plus timers
// that run on the same thread. Everything a SerialQueue runs is serialised with everything else it runs, so
// the state it owns needs no lock.
//
// Destruction stops the timers (a timer that has not started does not run), runs the work items already
// handed in (and any they add) and joins the thread. A queue may be destroyed from one of its own work
// items: the thread then finishes the remaining items on its own and exits, touching nothing of the object.
class SerialQueue final : public TaskQueue {
public:
    explicit SerialQueue(std::string label = {});
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const;

    // Runs `work` on the queue after everything handed in before it. Returns at once. An exception that
    // escapes `work` is logged and dropped. (sync, from TaskQueue, waits for a value or its exception and
    // runs in place when called from the queue itself, since waiting for itself would never end.)
    void async(std::function<void()> work) override;

    // Runs `work` once on the queue after `delaySeconds` (0 or less: as soon as the queue gets to it).
    TimerId after(double delaySeconds, std::function<void()> work) override;
    // Runs `work` every `intervalSeconds`, first after `firstDelaySeconds` (default: one interval). A timer
    // that falls behind does not catch up in a burst: the next run is one interval after the late one.
    TimerId every(double intervalSeconds, std::function<void()> work, double firstDelaySeconds = -1) override;
    // Stops a timer: it does not start again. A run that is in progress on the queue at that moment finishes;
    // to wait for it, follow the cancel with sync([] {}) from another thread. Unknown ids are ignored.
    void cancel(TimerId id) override;

    // True on the queue's own thread.
    bool isCurrent() const override;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace korvista
