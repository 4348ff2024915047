#pragma once

#include <QObject>
#include <utility>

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

}  // namespace korvista
