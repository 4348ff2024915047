/*
 * Watches the age of the last backup read and raises an alert when the backup is stale. A
 * ten-second timer only decides whether a read is due; the read runs through info, whose callback
 * stamps readAt_ and then checks for staleness.
 */
#include "Korvista/App/BackupService.hpp"

#include <algorithm>

#include "KorvistaCore/Status/BackupAlert.hpp"
#include "KorvistaCore/Status/TimeMachine.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"

namespace korvista {

BackupService::BackupService(BackgroundTasks& background) : info(background) {
    timer_.setInterval(10'000);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Before the first answer the age lies beyond both limits, so each tick asks for a read
        // until one has come back.
        const double age = readAt_ ? now() - *readAt_ : 1e300;
        const auto& last = info();
        // With an age of 12 s, a shown card and a running backup lead to a read; without either,
        // the next one waits for 1,800 s.
        if (age >= 1800 || (last && last->progress.running && visibleCards_ >= 1 && age >= 10)) refresh();
    });
}

BackupService::~BackupService() = default;

double BackupService::now() const {
    return (watch_.clock != nullptr ? *watch_.clock : Clock::system()).now();
}

void BackupService::start(Watch watch) {
    // A second start is ignored and keeps the first watch.
    if (timer_.isActive()) return;
    watch_ = std::move(watch);
    if (!watch_.read) watch_.read = [] { return TimeMachine::read(); };
    if (watch_.defaults != nullptr) warnedAt_ = watch_.defaults->getDouble(BackupAlert::warnedKey);
    refresh();
    timer_.start();
}

void BackupService::refresh() {
    // A slow read is let finish: a poll that dropped it for the next would never publish one.
    if (info.refreshing()) return;
    // A card can appear before start() has filled the watch, hence the fallback. The work gets its
    // own copy of the reader.
    auto read = watch_.read ? watch_.read : [] { return TimeMachine::read(); };
    info.refresh([read = std::move(read)] { return std::optional<TimeMachineInfo>(read()); },
                 [this](std::optional<TimeMachineInfo>& answer) {
                     readAt_ = now();
                     warnIfStale(*answer);
                 });
}

void BackupService::warnIfStale(const TimeMachineInfo& read) {
    if (!watch_.record || !watch_.alertSettings) return;
    const double t = now();
    auto alert = BackupAlert::check(read, watch_.alertSettings(), warnedAt_, t);
    if (!alert) return;
    warnedAt_ = t;
    // start() reads this back, so the pause between alerts outlasts a restart.
    if (watch_.defaults != nullptr) watch_.defaults->setDouble(BackupAlert::warnedKey, t);
    watch_.record(std::move(*alert));
}

void BackupService::cardAppeared() {
    ++visibleCards_;
    if (readAt_ && now() - *readAt_ <= 60) return;
    refresh();
}

void BackupService::cardDisappeared() {
    // Held at zero, as a negative count would keep the next shown card from counting.
    visibleCards_ = std::max(0, visibleCards_ - 1);
}

}  // namespace korvista
