#pragma once

#include <QMessageBox>
#include <memory>

#include "Korvista/Models/Processes/AppListRules.hpp"

namespace korvista {

// The dialog of a question asked before an action that cannot be undone: plain text, the action as a
// destructive button, and Cancel as both the default button and the Escape answer, so a stray Return ends
// nothing.
std::unique_ptr<QMessageBox> confirmationBox(const AppListRules::Confirmation& confirmation,
                                             QWidget* parent = nullptr);
// Asks modally over the whole application; true when the user chose the action.
bool askConfirmation(const AppListRules::Confirmation& confirmation, QWidget* parent = nullptr);

}  // namespace korvista
