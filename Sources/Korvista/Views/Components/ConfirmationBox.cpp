/*
 * Builds a warning box from a confirmation's texts and reduces the user's answer to a bool. The
 * asking function creates the box through the building one, runs it modally and compares the
 * clicked button with the escape button, so that button has to be set before the box runs.
 */
#include "Korvista/Views/Components/ConfirmationBox.hpp"

#include <QPushButton>

namespace korvista {

std::unique_ptr<QMessageBox> confirmationBox(const AppListRules::Confirmation& c, QWidget* parent) {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    // The question is asked in the box, where it wraps; a title bar cuts a long one in the middle.
    box->setWindowTitle(QString::fromStdString(c.action));
    // Plain text format is set above, so markup characters in the title show as typed.
    box->setText(QString::fromStdString(c.title));
    box->setInformativeText(QString::fromStdString(c.message));
    QPushButton* action = box->addButton(QString::fromStdString(c.action), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    // Return follows the confirmation's own choice; a value other than cancel makes the action the
    // default.
    box->setDefaultButton(c.defaultButton == AppListRules::Confirmation::Button::cancel ? cancel : action);
    box->setEscapeButton(cancel);
    return box;
}

bool askConfirmation(const AppListRules::Confirmation& c, QWidget* parent) {
    const auto box = confirmationBox(c, parent);
    // The escape button is Cancel, as set by the builder; this spares handing a second pointer
    // out.
    QAbstractButton* cancel = box->escapeButton();
    box->setWindowModality(Qt::ApplicationModal);
    box->raise();
    box->activateWindow();
    box->exec();
    // No clicked button counts as a refusal, the same as Cancel.
    return box->clickedButton() != nullptr && box->clickedButton() != cancel;
}

}  // namespace korvista
