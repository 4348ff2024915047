#pragma once

#include <QObject>
#include <QTimer>
#include <map>

#include "KorvistaCore/Util/TaskQueue.hpp"

namespace korvista {

// Qt's main thread seen as a task queue, so Qt-free models confined to it can post work and set timers there.
// Work handed in from any thread runs on the main thread's event loop; timers are the main thread's own.
class MainQueue final : public QObject, public TaskQueue {
public:
    MainQueue() = default;
    ~MainQueue() override;

    void async(std::function<void()> work) override;
    TimerId after(double delay, std::function<void()> work) override;
    TimerId every(double interval, std::function<void()> work, double firstDelay) override;
    void cancel(TimerId timer) override;
    bool isCurrent() const override;

private:
    TimerId start(double delay, std::function<void()> work, std::optional<double> repeat);

    std::map<TimerId, QTimer*> timers_;  // main thread only
    TimerId next_ = 0;
};

}  // namespace korvista
