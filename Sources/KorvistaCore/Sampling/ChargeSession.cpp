/*
 * Folds battery readings into one open charge session, adding the energy between each reading and
 * the one before it. A reading on external power opens or extends the session, an unplugged one
 * turns it into the last session, and an absent one only drops the reference point. The charging
 * time kept beside the session belongs to it and restarts with it.
 */
#include "KorvistaCore/Sampling/ChargeSession.hpp"

#include <algorithm>
#include <cmath>

#include "KorvistaCore/Model/RecordSupport.hpp"

namespace korvista {

std::optional<ChargeSession> ChargeSessionTracker::update(const std::optional<BatteryStats>& battery,
                                                          double date) {
    if (!battery) {
        // The session stays open, but the next reading does not integrate over the gap.
        previous_.reset();
        return current_;
    }
    if (!battery->isPluggedIn) {
        // Only an open session is moved, so repeated unplugged readings keep the last finished
        // one. A moved-from optional still holds a value, hence the reset that follows.
        if (current_) lastSession_ = std::move(current_);
        current_.reset();
        previous_.reset();
        chargingSeconds_ = 0;
        return std::nullopt;
    }

    if (!current_) {
        current_ = ChargeSession{date, battery->percent, battery->percent, 0, 0, 0, {}};
        chargingSeconds_ = 0;
    }
    // A battery that drains while plugged in counts as 0 W, never as negative power.
    const double watts =
        std::isfinite(battery->batteryPower) && battery->batteryPower >= 0 ? battery->batteryPower : 0;
    auto& session = *current_;

    if (previous_) {
        const double dt = date - previous_->date;
        // A reading no later than the previous one is dropped whole, and the earlier reference
        // stays.
        if (dt <= 0) return current_;
        if (dt <= kMaxStepSeconds) {
            // Trapezoid rule, with watt-seconds turned into Wh: 10 W then 20 W over 60 s adds 60 *
            // 30 / 2 / 3600 = 0.25 Wh.
            session.energyWh += dt * (watts + previous_->watts) / 2 / 3600;
            const double larger = std::max(watts, previous_->watts);
            // From 0 W to 2 W over 60 s, the part above 0.5 W is 60 * 1.5 / 2 = 45 s. The divisor
            // cannot be zero there, since just one of the two values is above the threshold.
            if (watts > kChargingWatts && previous_->watts > kChargingWatts)
                chargingSeconds_ += dt;
            else if (larger > kChargingWatts)
                // The share of the interval above the threshold when the power changed linearly.
                chargingSeconds_ += dt * (larger - kChargingWatts) / std::fabs(watts - previous_->watts);
        }
    }
    previous_ = Previous{date, watts};

    session.percent = battery->percent;
    session.peakWatts = std::max(session.peakWatts, watts);
    // Dividing by charging time rather than session length keeps hours spent full on the adapter
    // from pulling the average down.
    session.averageWatts = chargingSeconds_ > 0 ? session.energyWh * 3600 / chargingSeconds_ : 0;

    auto& points = session.points;
    points.erase(
        std::remove_if(points.begin(), points.end(),
                       [&](const ChargeSession::Point& p) { return p.date < date - kPointWindowSeconds; }),
        points.end());
    if (points.empty() || date - points.back().date >= kPointSpacingSeconds)
        points.push_back({date, battery->percent, watts});
    return current_;
}

}  // namespace korvista

std::size_t std::hash<korvista::ChargeSession::Point>::operator()(
    const korvista::ChargeSession::Point& v) const noexcept {
    return korvista::record::hashFields(v.date, v.percent, v.watts);
}

// Covers the fields that the defaulted equality compares; a field added to the struct belongs here
// too.
std::size_t std::hash<korvista::ChargeSession>::operator()(const korvista::ChargeSession& v) const noexcept {
    return korvista::record::hashFields(v.start, v.startPercent, v.percent, v.energyWh, v.averageWatts,
                                        v.peakWatts, v.points);
}
