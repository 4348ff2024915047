/*
 * Declares the sheet that renames one machine.
 */
#pragma once

#include <QDialog>

#include "Korvista/Models/Sharing/OtherMacsRules.hpp"
#include "Korvista/Views/Components/Components.hpp"

class QLineEdit;
class QPushButton;

namespace korvista {

class RemoteMachines;

class RenameSheet final : public QDialog {
    Q_OBJECT
public:
    // Takes the machine by value; its current name fills the field.
    RenameSheet(RemoteMachines& model, RemoteMachine machine, QWidget* parent = nullptr);

private:
    QLineEdit* name_;
    QPushButton* rename_;
};

}  // namespace korvista
