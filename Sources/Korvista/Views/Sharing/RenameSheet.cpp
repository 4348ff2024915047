/*
 * Lets the user edit one machine's name and passes the result to the model's core. The button and
 * Return share one action, which sends the rename and closes the sheet at once, without waiting
 * for an outcome. Each edit checks the text again to enable or disable the button.
 */
#include "Korvista/Views/Sharing/RenameSheet.hpp"

#include <QCheckBox>
#include <QDialog>
#include <QFormLayout>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>
#include <optional>
#include <string>

#include "Korvista/Sharing/RemoteMachines.hpp"
#include "Korvista/Views/Components/ConfirmationBox.hpp"
#include "Korvista/Views/Components/PageParts.hpp"
#include "Korvista/Views/Sharing/OtherMacsWidgets.hpp"
#include "Korvista/Views/Storage/StorageWidgets.hpp"
#include "Korvista/Views/Window/PageRegistry.hpp"
#include "KorvistaCore/Util/Clock.hpp"

namespace korvista {

namespace {

namespace R = OtherMacsRules;
using OtherMacsWidgets::buttonRow;
using OtherMacsWidgets::sheetFrame;

}  // namespace

RenameSheet::RenameSheet(RemoteMachines& model, RemoteMachine machine, QWidget* parent) : QDialog(parent) {
    auto* column = sheetFrame(this, 340, "Rename");
    name_ = new QLineEdit(this);
    name_->setText(QString::fromStdString(machine.name));
    column->addWidget(name_);
    // No busy indicator is needed, since the sheet closes in the same step that sends the rename.
    auto* buttons = buttonRow(this, nullptr);
    rename_ = new QPushButton(QStringLiteral("Rename"), this);
    rename_->setDefault(true);
    buttons->addWidget(rename_);
    column->addLayout(buttons);
    // Holds its own copy of the machine, as the parameter is gone once the constructor returns.
    // The model is held by reference and must outlive the sheet.
    const auto act = [this, &model, machine] {
        model.core().rename(machine, name_->text().toStdString());
        accept();
    };
    connect(rename_, &QPushButton::clicked, this, act);
    // Return renames even a blank name, which the model ignores; the sheet then closes unchanged.
    connect(name_, &QLineEdit::returnPressed, this, act);
    const auto update = [this] { rename_->setEnabled(R::canRename(name_->text().toStdString())); };
    connect(name_, &QLineEdit::textChanged, this, update);
    // The name was filled in before the connection existed, so the button's first state is set
    // here.
    update();
}

}  // namespace korvista
