/*
 * Keeps the inputs that decide how often the monitor samples and passes their changes on through
 * callbacks that may be empty. A visibility change is stored first, then signalled, then handed to
 * the sampler's options and last to the timer, so each receiver reads the new state. The
 * visibility and recording setters drop an unchanged value; the interval and the wish for the
 * sensor list are passed on regardless.
 */
#include "Korvista/App/SamplingControl.hpp"

#include <cmath>

#include "KorvistaCore/Util/Defaults.hpp"

namespace korvista {

SamplingControl::SamplingControl(Defaults& defaults)
    : defaults_(defaults), interval_(MonitorPacing::initialInterval(defaults)) {}

SamplingControl::~SamplingControl() = default;

MonitorPacing::Visibility SamplingControl::visibility() const {
    return {windowVisible_, panelVisible_, recordingActive_};
}

bool SamplingControl::sensorsInBackground() const {
    return sensorsInBackground_ ? sensorsInBackground_() : false;
}

void SamplingControl::setSensorsInBackgroundSource(std::function<bool()> source) {
    sensorsInBackground_ = std::move(source);
}

double SamplingControl::effectiveInterval() const {
    return MonitorPacing::effectiveInterval(interval_, visibility(), defaults_);
}

void SamplingControl::setInterval(double seconds) {
    // NaN fails both halves of a plain range test, so the negated comparison catches it along with
    // 0 and negatives; infinity needs the second test.
    if (!(seconds > 0) || !std::isfinite(seconds)) seconds = MonitorPacing::defaultInterval;
    interval_ = seconds;
    defaults_.setDouble("sampleInterval", seconds);
    if (reschedule_) reschedule_();
}

void SamplingControl::setWindowVisible(bool visible) {
    if (visible == windowVisible_) return;
    windowVisible_ = visible;
    emit windowVisibleChanged();
    if (applyOptions_) applyOptions_();
    if (reschedule_) reschedule_();
}

void SamplingControl::setPanelVisible(bool visible) {
    if (visible == panelVisible_) return;
    panelVisible_ = visible;
    emit panelVisibleChanged();
    if (applyOptions_) applyOptions_();
    if (reschedule_) reschedule_();
}

void SamplingControl::setRecordingActive(bool active) {
    if (active == recordingActive_) return;
    recordingActive_ = active;
    if (reschedule_) reschedule_();
}

void SamplingControl::countSensors() {
    if (sensorCount_ || sensorsCounting_ || !countSensors_) return;
    // Set before the call, so a source that answers at once through setSensorCount leaves the flag
    // cleared.
    sensorsCounting_ = true;
    countSensors_();
}

void SamplingControl::setSensorCount(std::size_t count) {
    sensorsCounting_ = false;
    if (sensorCount_ == count) return;
    sensorCount_ = count;
    emit sensorCountChanged();
}

void SamplingControl::setSensorListWanted(bool wanted) {
    sensorListWanted_ = wanted;
    if (wantSensorList_) wantSensorList_(wanted);
}

}  // namespace korvista
