/*
 * Runs work on the thread this object lives on, through Qt's event loop. One-shot and repeating
 * timers share one start path, which keeps a QTimer per id in a map. The map has no lock, so
 * timers must be set and cancelled on that thread, while work may be posted from others.
 */
#include "Korvista/Sharing/MainQueue.hpp"

#include <QThread>
#include <algorithm>

namespace korvista {

MainQueue::~MainQueue() {
    for (auto& [id, timer] : timers_) delete timer;
}

void MainQueue::async(std::function<void()> work) {
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

TaskQueue::TimerId MainQueue::after(double delay, std::function<void()> work) {
    return start(delay, std::move(work), std::nullopt);
}

TaskQueue::TimerId MainQueue::every(double interval, std::function<void()> work, double firstDelay) {
    return start(firstDelay, std::move(work), interval);
}

TaskQueue::TimerId MainQueue::start(double delay, std::function<void()> work, std::optional<double> repeat) {
    const TimerId id = ++next_;
    auto* timer = new QTimer(this);
    timer->setTimerType(Qt::CoarseTimer);
    timer->setSingleShot(true);
    timer->setInterval(static_cast<int>(std::max(0.0, delay) * 1000));
    connect(timer, &QTimer::timeout, this, [this, id, timer, work = std::move(work), repeat] {
        // The first timeout ends the first delay, then the repeat interval takes over: every(60,
        // work, 5) runs after 5 s and then about each 60 s.
        if (repeat) {
            timer->setSingleShot(false);
            timer->setInterval(static_cast<int>(*repeat * 1000));
            timer->start();
        } else {
            // The entry goes before the work runs, so work that cancels its own id finds nothing.
            timers_.erase(id);
            timer->deleteLater();
        }
        work();
    });
    timers_[id] = timer;
    timer->start();
    return id;
}

void MainQueue::cancel(TimerId id) {
    const auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second->stop();
    it->second->deleteLater();
    timers_.erase(it);
}

bool MainQueue::isCurrent() const {
    return QThread::currentThread() == thread();
}

}  // namespace korvista
