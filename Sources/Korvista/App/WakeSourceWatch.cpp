#include "Korvista/App/WakeSourceWatch.hpp"

#include "KorvistaCore/Util/Clock.hpp"

namespace korvista {

WakeSourceWatch::WakeSourceWatch(QDBusConnection system, platform::WakeSourceRecorder recorder,
                                 const Clock& clock, QObject* parent)
    : QObject(parent), recorder_(std::move(recorder)), clock_(clock) {
    looks_.setInterval(lookEveryMs);
    connect(&looks_, &QTimer::timeout, this, [this] {
        recorder_.noteInhibitors(clock_.now());
        if (--looksLeft_ <= 0) looks_.stop();
    });
    if (system.isConnected())
        system.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                       QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                       this, SLOT(prepareForSleep(bool)));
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
