#include "KorvistaCore/Util/TaskQueue.hpp"

#include "KorvistaCore/Util/SerialQueue.hpp"

namespace korvista {

namespace {

class SerialTaskQueue final : public TaskQueue {
public:
    explicit SerialTaskQueue(const std::string& label) : queue_(label) {}
    void async(std::function<void()> work) override { queue_.async(std::move(work)); }
    TimerId after(double delay, std::function<void()> work) override {
        return queue_.after(delay, std::move(work));
    }
    TimerId every(double interval, std::function<void()> work, double firstDelay) override {
        return queue_.every(interval, std::move(work), firstDelay);
    }
    void cancel(TimerId timer) override { queue_.cancel(timer); }
    bool isCurrent() const override { return queue_.isCurrent(); }

private:
    SerialQueue queue_;
};

}  // namespace

std::unique_ptr<TaskQueue> TaskQueue::serial(const std::string& label) {
    return std::make_unique<SerialTaskQueue>(label);
}

}  // namespace korvista
