#pragma once

#include <QObject>
#include <QTimer>
#include <memory>

#include "Platform/Desktop/BusSignals.hpp"
#include "Platform/Power/WakeSources.hpp"

namespace korvista {

class Clock;

// Names what woke the machine: on logind's PrepareForSleep the kernel's wakeup counts are taken, and on the
// resume the source that woke it is written to the user's journal, where the power log reads it back. For
// two minutes after a resume (a dark wake's span) logind's locks are looked at every 10 s, so the locks that
// held the machine awake are noted there too. Without a system bus nothing happens.
class WakeSourceWatch final : public QObject {
    Q_OBJECT
public:
    static constexpr int lookEveryMs = 10'000;
    static constexpr int looksAfterResume = 12;

    WakeSourceWatch(platform::DesktopBus system, platform::WakeSourceRecorder recorder, const Clock& clock,
                    QObject* parent = nullptr);

public slots:
    void prepareForSleep(bool starting);

private:
    platform::WakeSourceRecorder recorder_;
    const Clock& clock_;
    QTimer looks_;
    int looksLeft_ = 0;
    // Last, so its thread ends before the rest goes.
    std::unique_ptr<platform::BusSignalWatch> sleeps_;
};

}  // namespace korvista
