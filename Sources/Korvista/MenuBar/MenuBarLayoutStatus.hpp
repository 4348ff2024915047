#pragma once

#include <QObject>
#include <cstdint>
#include <optional>

namespace korvista {

// What the tray's fit checks found, for the Menu Bar settings pane. Each setter notifies only on a change.
// Written by the status items controller alone. Main thread only.
class MenuBarLayoutStatus final : public QObject {
    Q_OBJECT
public:
    // Separate items the last conclusive check found hidden.
    std::int64_t hidden() const { return hidden_; }
    void setHidden(std::int64_t value);
    // Automatic layout shows the combined item because the separate ones did not fit.
    bool autoCombined() const { return autoCombined_; }
    void setAutoCombined(bool value);
    // The number of values the combined item was cut to; none while it is not cut.
    std::optional<std::int64_t> combinedShowing() const { return combinedShowing_; }
    void setCombinedShowing(std::optional<std::int64_t> value);

signals:
    void changed();

private:
    std::int64_t hidden_ = 0;
    bool autoCombined_ = false;
    std::optional<std::int64_t> combinedShowing_;
};

}  // namespace korvista
