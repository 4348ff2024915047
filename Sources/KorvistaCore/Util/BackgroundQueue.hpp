#pragma once

#include <functional>
#include <memory>
#include <string>

namespace korvista {

// The one place for slow work that has no queue of its own: the minute's database reads, reports, external
// tools, name look-ups, web requests. A few worker threads take the items in the order they were handed in
// and run them side by side. drain() (and the destructor) takes no new work, lets what is queued and running
// finish and joins the workers, so at quit nothing is left running behind the program's back.
//
// An item that waits for another item of the same queue can wait long: give such work a queue of its own.
class BackgroundQueue {
public:
    // `workers` 0: one per processor, at least four and at most eight, since long scans may hold some.
    // Workers start as the work needs them: an item that finds every worker busy starts one more, up to
    // `workers`.
    explicit BackgroundQueue(std::string label, unsigned workers = 0);
    ~BackgroundQueue();
    BackgroundQueue(const BackgroundQueue&) = delete;
    BackgroundQueue& operator=(const BackgroundQueue&) = delete;

    const std::string& label() const;
    // Queues `work`; false, and `work` dropped unrun, once draining has begun. An exception that escapes
    // `work` is logged and dropped.
    bool async(std::function<void()> work);
    // Refuses new work, waits for everything queued and running, joins the workers. Later calls return at
    // once. Not from one of the queue's own items.
    void drain();

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The items one owner put on a background queue. wait() (and the destructor) returns once all of them have
// ended, so an owner can go without leaving work behind that still uses it.
class BackgroundTasks {
public:
    explicit BackgroundTasks(BackgroundQueue& queue);
    ~BackgroundTasks();
    BackgroundTasks(const BackgroundTasks&) = delete;
    BackgroundTasks& operator=(const BackgroundTasks&) = delete;

    // As BackgroundQueue::async; false, and `work` dropped, also once closed.
    bool async(std::function<void()> work);
    // Takes no new work from now on.
    void close();
    // Waits for every item handed in so far. Not from one of those items.
    void wait();

    struct Count;

private:
    BackgroundQueue& queue_;
    std::shared_ptr<Count> count_;
};

}  // namespace korvista
