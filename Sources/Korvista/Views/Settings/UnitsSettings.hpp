#pragma once

#include <QWidget>

#include "Korvista/Views/Settings/SettingsForm.hpp"

class QComboBox;

namespace korvista {

class Defaults;

// The Units pane: temperature unit and network speed unit, applied to the figures at once.
class UnitsSettings final : public SettingsForm {
    Q_OBJECT
public:
    UnitsSettings(Defaults& defaults, QWidget* parent = nullptr);
    QComboBox* temperaturePickerForTests() const { return temperature_; }

private:
    QComboBox* temperature_ = nullptr;
    QComboBox* network_ = nullptr;
};

}  // namespace korvista
