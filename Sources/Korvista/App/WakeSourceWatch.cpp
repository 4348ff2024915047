#include "Korvista/App/WakeSourceWatch.hpp"

#include "KorvistaCore/Util/Clock.hpp"

namespace korvista {

WakeSourceWatch::WakeSourceWatch(platform::DesktopBus system, platform::WakeSourceRecorder recorder,
                                 const Clock& clock, QObject* parent)
    : QObject(parent), recorder_(std::move(recorder)), clock_(clock) {
    looks_.setInterval(lookEveryMs);
    connect(&looks_, &QTimer::timeout, this, [this] {
        recorder_.noteInhibitors(clock_.now());
        if (--looksLeft_ <= 0) looks_.stop();
    });
    // Heard on the watch's thread, handled on this object's.
    sleeps_ = std::make_unique<platform::BusSignalWatch>(
        std::move(system),
        std::vector<platform::BusSignalMatch>{{"org.freedesktop.login1", "/org/freedesktop/login1",
                                               "org.freedesktop.login1.Manager", "PrepareForSleep"}},
        [this](const platform::BusSignal& signal) {
            const bool starting = signal.flag(0);
            QMetaObject::invokeMethod(
                this, [this, starting] { prepareForSleep(starting); }, Qt::QueuedConnection);
        });
}

void WakeSourceWatch::prepareForSleep(bool starting) {
    // A few small sysfs reads, a quick question to logind and one journal message: quick enough for the main
    // thread, and the counts must be taken before the machine is gone.
    if (starting) {
        looks_.stop();
        recorder_.sleeping(clock_.now());
    } else {
        recorder_.resumed(clock_.now());
        looksLeft_ = looksAfterResume;
        looks_.start();
    }
}

}  // namespace korvista
