#include "KorvistaCore/Util/BackgroundQueue.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "Platform/Base/Log.hpp"

namespace korvista {

struct BackgroundQueue::State : std::enable_shared_from_this<State> {
    std::string label;
    unsigned maxWorkers = 0;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> items;
    std::vector<std::thread> workers;
    unsigned idle = 0;  // workers waiting for an item
    bool draining = false;

    // A worker starts when an item finds none waiting, so a queue that is seldom used holds few threads.
    // False when the system gives no thread and no worker runs yet. Under the lock.
    bool startWorkerIfNeeded() {
        if (items.size() <= idle || workers.size() >= maxWorkers) return true;
        try {
            workers.emplace_back([state = shared_from_this()] {
                // Thread names are at most 15 bytes: keep the end, the distinctive part of a dotted label.
                const std::string& l = state->label;
                const std::string name = l.size() > 15 ? l.substr(l.size() - 15) : l;
                if (!name.empty()) ::pthread_setname_np(::pthread_self(), name.c_str());
                state->run();
            });
        } catch (const std::system_error& e) {
            // The workers already running take the item in turn.
            platform::log::warning("Queue " + label + " could not start a worker: " + e.what());
            return !workers.empty();
        }
        return true;
    }

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            ++idle;
            wake.wait(lock, [this] { return draining || !items.empty(); });
            --idle;
            if (items.empty()) return;  // draining and nothing left
            auto work = std::move(items.front());
            items.pop_front();
            lock.unlock();
            try {
                work();
            } catch (const std::exception& e) {
                platform::log::error("Work item on queue " + label + " failed: " + e.what());
            } catch (...) {
                platform::log::error("Work item on queue " + label + " failed");
            }
            work = nullptr;  // its captures go outside the lock
            lock.lock();
        }
    }
};

BackgroundQueue::BackgroundQueue(std::string label, unsigned workers) : state_(std::make_shared<State>()) {
    state_->label = std::move(label);
    state_->maxWorkers = workers == 0 ? std::clamp(std::thread::hardware_concurrency(), 4u, 8u) : workers;
}

BackgroundQueue::~BackgroundQueue() {
    drain();
}

const std::string& BackgroundQueue::label() const {
    return state_->label;
}

bool BackgroundQueue::async(std::function<void()> work) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->draining) return false;
        state_->items.push_back(std::move(work));
        // With no worker running and no thread to be had, the item could never run: it is refused as after a
        // drain.
        if (!state_->startWorkerIfNeeded()) {
            state_->items.pop_back();
            return false;
        }
    }
    state_->wake.notify_one();
    return true;
}

void BackgroundQueue::drain() {
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(state_->mutex);
        state_->draining = true;
        workers.swap(state_->workers);
    }
    state_->wake.notify_all();
    for (auto& worker : workers) worker.join();
}

struct BackgroundTasks::Count {
    std::mutex mutex;
    std::condition_variable done;
    std::size_t pending = 0;
    bool closed = false;

    void finished() {
        {
            std::lock_guard lock(mutex);
            --pending;
        }
        done.notify_all();
    }
};

BackgroundTasks::BackgroundTasks(BackgroundQueue& queue) : queue_(queue), count_(std::make_shared<Count>()) {}

BackgroundTasks::~BackgroundTasks() {
    wait();
}

bool BackgroundTasks::async(std::function<void()> work) {
    {
        std::lock_guard lock(count_->mutex);
        if (count_->closed) return false;
        ++count_->pending;
    }
    // The count goes down when the item has run, or when it is dropped unrun with its captures.
    struct Done {
        std::shared_ptr<Count> count;
        ~Done() {
            if (count) count->finished();
        }
    };
    auto done = std::shared_ptr<Done>(new Done{count_});
    return queue_.async([work = std::move(work), done]() mutable {
        work();
        work = nullptr;
    });
}

void BackgroundTasks::close() {
    std::lock_guard lock(count_->mutex);
    count_->closed = true;
}

void BackgroundTasks::wait() {
    std::unique_lock lock(count_->mutex);
    count_->done.wait(lock, [this] { return count_->pending == 0; });
}

}  // namespace korvista
