#pragma once

#include <QWidget>

#include "Korvista/Views/Settings/SettingsForm.hpp"

class QCheckBox;
class QPushButton;

namespace korvista {

class Updates;

// The Updates pane: the package manager updates the application, so the automatic check is off and cannot
// be switched on; the check command says so.
class UpdatesSettings final : public SettingsForm {
    Q_OBJECT
public:
    UpdatesSettings(Updates& updates, QWidget* parent = nullptr);

private:
    QCheckBox* automatic_ = nullptr;
    QPushButton* check_ = nullptr;
};

}  // namespace korvista
