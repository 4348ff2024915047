#pragma once

#include <QMetaObject>
#include <QObject>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "KorvistaCore/Util/BackgroundQueue.hpp"

namespace korvista {

// The change signal of a published value. Kept apart from the value because a Qt signal cannot live in a
// class template; listeners connect to `&PublishedSignal::changed`.
class PublishedSignal : public QObject {
    Q_OBJECT
public:
    PublishedSignal();

signals:
    void changed();
};

// A value one owner publishes and any number of views read: `name()` is the value as it stands, its
// `changed` signal follows every publication. Only `Owner` publishes. Main thread only.
template <class T, class Owner>
class Published final : public PublishedSignal {
public:
    const T& operator()() const { return value_; }

private:
    friend Owner;
    void publish(T value) {
        value_ = std::move(value);
        emit changed();
    }

    T value_{};
};

// A published value that its owner reads again on demand: `refresh` runs the read on the background queue
// and publishes the answer on the main thread. The newest ask wins: an answer to a refresh that a later
// refresh followed is dropped, also when it comes back last, and so is every answer in flight after
// `dropAnswers`. An answer equal to the value as it stands changes nothing and emits nothing. Views read it
// and follow `changed` as they do a `Published` value. Main thread only; the owner's background tasks end
// before the value goes (their owner waits for them).
template <class T, class Owner>
class Refreshed final : public PublishedSignal {
public:
    explicit Refreshed(BackgroundTasks& background) : background_(background) {}

    const T& operator()() const { return value_; }
    // Whether the answer to the latest refresh is still to come.
    bool refreshing() const { return waiting_; }

private:
    friend Owner;
    // Reads on the background queue. `answered`, when given, sees the newest answer on the main thread
    // before it is published and may complete it (a moment stamped, a field kept).
    void refresh(std::function<T()> read, std::function<void(T&)> answered = {}) {
        const std::uint64_t generation = ++generation_;
        waiting_ = true;
        const bool queued = background_.async(
            [this, generation, read = std::move(read), answered = std::move(answered)]() mutable {
                auto value = std::make_shared<T>(read());
                QMetaObject::invokeMethod(
                    this,
                    [this, generation, value, answered = std::move(answered)] {
                        if (generation != generation_) return;  // a newer refresh was asked
                        waiting_ = false;
                        if (answered) answered(*value);
                        publishIfChanged(std::move(*value));
                    },
                    Qt::QueuedConnection);
            });
        if (!queued) waiting_ = false;  // quitting: the queue takes no more work
    }
    // Answers still in flight are dropped; the value stays as it is.
    void dropAnswers() {
        ++generation_;
        waiting_ = false;
    }
    void publish(T value) {
        value_ = std::move(value);
        emit changed();
    }
    void publishIfChanged(T value) {
        if constexpr (std::equality_comparable<T>) {
            if (value == value_) return;
        }
        publish(std::move(value));
    }

    BackgroundTasks& background_;
    T value_{};
    std::uint64_t generation_ = 0;
    bool waiting_ = false;
};

}  // namespace korvista
