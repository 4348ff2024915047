/*
 * Takes in each published snapshot on the main thread, brings the charging session and the live
 * series up to date from it, then calls the observers in the order they were added.
 */
#include "Korvista/App/MonitorReader.hpp"

#include "Korvista/App/MainThread.hpp"
#include "Korvista/Models/App/MonitorPacing.hpp"

namespace korvista {

MonitorReader::MonitorReader(double launchDate) : launchDate_(launchDate) {}

MonitorReader::~MonitorReader() = default;

void MonitorReader::apply(const SharedSnapshot& shared) {
    KORVISTA_ASSERT_MAIN_THREAD();
    const SystemSnapshot& s = *shared;
    ++sampleCount_;
    snapshot_ = shared;
    // A directly connected slot runs here and sees the new snapshot and count, but still the
    // previous series and charging session.
    emit snapshotChanged();
    auto session = chargeTracker_.update(s.battery, s.date);
    const auto& last = chargeTracker_.lastSession();
    chargeSession_ = std::move(session);
    lastChargeSession_ = last;
    history_.append(s);
    const std::size_t count = observers_.size();
    for (std::size_t i = 0; i < count; ++i) observers_[i](s);
}

void MonitorReader::addObserver(Observer observer) {
    observers_.push_back(std::move(observer));
}

bool MonitorReader::isUnderStrain() const {
    return MonitorPacing::isUnderStrain(*snapshot_, history_);
}

}  // namespace korvista
