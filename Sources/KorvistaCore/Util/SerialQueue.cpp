#include "KorvistaCore/Util/SerialQueue.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "Platform/Base/Log.hpp"

namespace korvista {

using SteadyClock = std::chrono::steady_clock;

struct SerialQueue::State {
    struct Item {
        std::function<void()> work;
        SteadyClock::time_point queuedAt;
    };
    struct Timer {
        std::shared_ptr<std::function<void()>> work;
        SteadyClock::time_point due;
        SteadyClock::duration interval{};  // zero: runs once
    };

    std::string label;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Item> items;
    std::map<TimerId, Timer> timers;
    TimerId nextTimer = 1;
    bool stopping = false;
    std::thread::id threadId;
    std::thread thread;

    void run();
    void perform(const std::function<void()>& work) const;
};

namespace {

SteadyClock::duration toDuration(double seconds) {
    if (!(seconds > 0)) return SteadyClock::duration::zero();
    // Ten years is "never" for any timer here and keeps the arithmetic far from overflow.
    seconds = std::min(seconds, 3.2e8);
    return std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

void SerialQueue::State::perform(const std::function<void()>& work) const {
    try {
        work();
    } catch (const std::exception& e) {
        platform::log::error("Work item on queue " + label + " failed: " + e.what());
    } catch (...) {
        platform::log::error("Work item on queue " + label + " failed");
    }
}

void SerialQueue::State::run() {
    std::unique_lock lock(mutex);
    for (;;) {
        // The earliest due timer competes with the oldest work item by time, so neither starves the other.
        auto timer = timers.end();
        for (auto it = timers.begin(); it != timers.end(); ++it)
            if (timer == timers.end() || it->second.due < timer->second.due) timer = it;
        const auto now = SteadyClock::now();
        const bool timerDue = timer != timers.end() && timer->second.due <= now;
        if (!items.empty() && (!timerDue || items.front().queuedAt <= timer->second.due)) {
            auto work = std::move(items.front().work);
            items.pop_front();
            lock.unlock();
            perform(work);
            work = nullptr;  // release captures outside the lock
            lock.lock();
            continue;
        }
        if (timerDue) {
            const TimerId id = timer->first;
            auto work = timer->second.work;
            const auto scheduled = timer->second.due;
            lock.unlock();
            perform(*work);
            lock.lock();
            // The timer may have been cancelled while it ran, also by itself.
            if (auto again = timers.find(id); again != timers.end()) {
                if (again->second.interval == SteadyClock::duration::zero()) {
                    timers.erase(again);
                } else {
                    auto next = scheduled + again->second.interval;
                    const auto after = SteadyClock::now();
                    if (next < after) next = after + again->second.interval;
                    again->second.due = next;
                }
            }
            // The last reference to a finished timer's work may go here: destroy its captures unlocked.
            lock.unlock();
            work.reset();
            lock.lock();
            continue;
        }
        if (stopping && items.empty()) return;
        if (timer != timers.end()) {
            // A copy: the timer may be cancelled, and its entry freed, while the wait has the lock released.
            const auto due = timer->second.due;
            wake.wait_until(lock, due);
        } else
            wake.wait(lock);
    }
}

SerialQueue::SerialQueue(std::string label) : state_(std::make_shared<State>()) {
    state_->label = std::move(label);
    std::unique_lock lock(state_->mutex);
    state_->thread = std::thread([state = state_] {
        if (!state->label.empty()) {
            // Thread names are at most 15 bytes: keep the end, which is the distinctive part of a dotted
            // label.
            const std::string& l = state->label;
            const std::string shortName = l.size() > 15 ? l.substr(l.size() - 15) : l;
            ::pthread_setname_np(::pthread_self(), shortName.c_str());
        }
        state->run();
    });
    state_->threadId = state_->thread.get_id();
}

SerialQueue::~SerialQueue() {
    std::map<TimerId, State::Timer> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        dropped.swap(state_->timers);
    }
    state_->wake.notify_all();
    dropped.clear();  // captures are destroyed outside the lock
    if (state_->thread.get_id() == std::this_thread::get_id())
        state_->thread.detach();  // the thread holds its own reference to the state
    else
        state_->thread.join();
}

const std::string& SerialQueue::label() const {
    return state_->label;
}

void SerialQueue::async(std::function<void()> work) {
    if (!work) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->items.push_back({std::move(work), SteadyClock::now()});
    }
    state_->wake.notify_all();
}

SerialQueue::TimerId SerialQueue::after(double delaySeconds, std::function<void()> work) {
    std::lock_guard lock(state_->mutex);
    const TimerId id = state_->nextTimer++;
    if (!work || state_->stopping) return id;
    state_->timers[id] = {std::make_shared<std::function<void()>>(std::move(work)),
                          SteadyClock::now() + toDuration(delaySeconds), SteadyClock::duration::zero()};
    state_->wake.notify_all();
    return id;
}

SerialQueue::TimerId SerialQueue::every(double intervalSeconds, std::function<void()> work,
                                        double firstDelaySeconds) {
    std::lock_guard lock(state_->mutex);
    const TimerId id = state_->nextTimer++;
    if (!work || state_->stopping) return id;
    // A zero interval would spin; one millisecond is the finest period a timer here is meant for.
    const auto interval =
        std::max(toDuration(intervalSeconds),
                 std::chrono::duration_cast<SteadyClock::duration>(std::chrono::milliseconds(1)));
    const auto first = firstDelaySeconds < 0 ? interval : toDuration(firstDelaySeconds);
    state_->timers[id] = {std::make_shared<std::function<void()>>(std::move(work)),
                          SteadyClock::now() + first, interval};
    state_->wake.notify_all();
    return id;
}

void SerialQueue::cancel(TimerId id) {
    std::map<TimerId, State::Timer>::node_type removed;
    std::lock_guard lock(state_->mutex);
    removed = state_->timers.extract(id);
    // `removed` is declared before the lock, so its work is destroyed after the lock is released.
}

bool SerialQueue::isCurrent() const {
    return std::this_thread::get_id() == state_->threadId;
}

}  // namespace korvista
