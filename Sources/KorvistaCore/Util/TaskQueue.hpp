#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace korvista {

// A serial queue as its users see it: work runs one item at a time in the order it was handed in, and
// repeating timers run on the same thread. The live one is a SerialQueue; tests hand in one that runs on
// their own thread, so what they drive stays in step with them.
class TaskQueue {
public:
    using TimerId = std::uint64_t;
    virtual ~TaskQueue() = default;
    virtual void async(std::function<void()> work) = 0;
    // Runs `work` once, after `delay` seconds.
    virtual TimerId after(double delay, std::function<void()> work) = 0;
    // Runs `work` every `interval` seconds, first after `firstDelay` seconds.
    virtual TimerId every(double interval, std::function<void()> work, double firstDelay) = 0;
    virtual void cancel(TimerId timer) = 0;
    // True where the queue's work runs.
    virtual bool isCurrent() const = 0;

    // Runs `work` on the queue and waits for its value; in place when called from the queue itself.
    template <typename F>
    auto sync(F&& work) -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        if (isCurrent()) return work();
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
        auto result = task->get_future();
        async([task] { (*task)(); });
        return result.get();
    }

    // A SerialQueue with the given label.
    static std::unique_ptr<TaskQueue> serial(const std::string& label);
};

}  // namespace korvista
