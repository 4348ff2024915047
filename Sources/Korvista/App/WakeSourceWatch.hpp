#pragma once

#include <QDBusConnection>
#include <QObject>

#include "Platform/Power/WakeSources.hpp"

namespace korvista {

class Clock;

// Names what woke the machine: on logind's PrepareForSleep the kernel's wakeup counts are taken, and on the
// resume the source that woke it is written to the user's journal, where the power log reads it back (so a
// week of wakes stays readable without access to the system journal). Without a system bus nothing happens.
class WakeSourceWatch final : public QObject {
    Q_OBJECT
public:
    WakeSourceWatch(QDBusConnection system, platform::WakeSourceRecorder recorder, const Clock& clock,
                    QObject* parent = nullptr);

private slots:
    void prepareForSleep(bool starting);

private:
    platform::WakeSourceRecorder recorder_;
    const Clock& clock_;
};

}  // namespace korvista
