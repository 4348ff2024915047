#pragma once

#include <QObject>
#include <cstddef>
#include <functional>
#include <optional>

#include "Korvista/Models/App/MonitorPacing.hpp"

namespace korvista {

class Defaults;

// What sets the monitor's pace and what its sampler reads: the chosen interval, whether the window or the
// tray panel shows, whether a recording runs, whether a page wants the full sensor list. The pace is the
// chosen interval while the window or the panel shows or a recording runs, otherwise at least the
// background interval. Each change reaches the monitor's timer and sampler at once. It also knows how many
// sensors the computer has, whichever page asked. Main thread only.
class SamplingControl final : public QObject {
    Q_OBJECT
public:
    explicit SamplingControl(Defaults& defaults);
    ~SamplingControl() override;

    double interval() const { return interval_; }
    // Stores the interval (also in the setting `sampleInterval`) and replaces the timer, even when unchanged.
    // A value of 0 or less, or not a number, is taken as the default 2 s so sampling neither spins nor stops.
    void setInterval(double seconds);
    // The interval the timer runs at now.
    double effectiveInterval() const;
    bool windowVisible() const { return windowVisible_; }
    void setWindowVisible(bool visible);
    bool panelVisible() const { return panelVisible_; }
    void setPanelVisible(bool visible);
    bool recordingActive() const { return recordingActive_; }
    void setRecordingActive(bool active);
    bool sensorListWanted() const { return sensorListWanted_; }
    void setSensorListWanted(bool wanted);
    // How many sensors this computer has, once read: from the full list a page asked for, or from one count
    // `countSensors` asks the sampler for. None before.
    std::optional<std::size_t> sensorCount() const { return sensorCount_; }
    // Asks the sampler, on its queue, how many sensors there are, unless that is known; `sensorCountChanged`
    // follows the answer.
    void countSensors();
    // Whether tray items need temperatures or fans while nothing shows; set by the tray controller.
    void setSensorsInBackgroundSource(std::function<bool()> source);

signals:
    void windowVisibleChanged();
    void panelVisibleChanged();
    void sensorCountChanged();

private:
    friend class Monitor;
    MonitorPacing::Visibility visibility() const;
    bool sensorsInBackground() const;
    void setSensorCount(std::size_t count);

    Defaults& defaults_;
    double interval_;
    bool windowVisible_ = false;
    bool panelVisible_ = false;
    bool sensorListWanted_ = false;
    bool recordingActive_ = false;
    std::optional<std::size_t> sensorCount_;
    bool sensorsCounting_ = false;
    std::function<bool()> sensorsInBackground_;
    // The monitor's side: its timer replaced, the sampler's options handed over, the sensor list asked for.
    std::function<void()> reschedule_;
    std::function<void()> applyOptions_;
    std::function<void(bool)> wantSensorList_;
    std::function<void()> countSensors_;
};

}  // namespace korvista
