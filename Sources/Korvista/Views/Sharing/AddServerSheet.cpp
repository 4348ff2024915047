/*
 * Collects an address and an optional name for a server and hands them to the core, which answers
 * later through a callback. The flags working_ and canForce_ hold the state of the attempt, and
 * update() turns them into enabled and visible controls, so a change to either must be followed by
 * update(). A success closes the sheet through accept(); a failure leaves it open with the message
 * and, where the rules allow it, the button that repeats the attempt with force.
 */
#include "Korvista/Views/Sharing/AddServerSheet.hpp"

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
using St = AppFont::Style;
using OtherMacsWidgets::buttonRow;
using OtherMacsWidgets::errorLabel;
using OtherMacsWidgets::sheetFrame;
using OtherMacsWidgets::spinner;

}  // namespace

AddServerSheet::AddServerSheet(RemoteMachines& model, QWidget* parent) : QDialog(parent), model_(model) {
    constexpr int width = 460;
    auto* column = sheetFrame(this, width, std::string(R::addServerTitle));
    auto* text = makeWrappedLabel(std::string(R::addServerText), ViewFonts::style(St::body),
                                  NamedColor::primary, this);
    text->setFixedWidth(width - 40);
    column->addWidget(text);
    auto* form = new QFormLayout;
    address_ = new QLineEdit(this);
    address_->setPlaceholderText(QStringLiteral("http://server:9100/metrics"));
    name_ = new QLineEdit(this);
    name_->setPlaceholderText(QStringLiteral("Optional"));
    form->addRow(QStringLiteral("Address"), address_);
    form->addRow(QStringLiteral("Name"), name_);
    column->addLayout(form);
    auto* note = makeWrappedLabel(std::string(R::addServerNote), ViewFonts::style(St::caption),
                                  NamedColor::secondary, this);
    note->setFixedWidth(width - 40);
    column->addWidget(note);
    error_ = errorLabel(this, width);
    column->addWidget(error_);
    spinner_ = spinner(this);
    auto* buttons = buttonRow(this, spinner_);
    force_ = new QPushButton(QStringLiteral("Add Anyway"), this);
    // Push buttons in a dialog are auto-default and take over Return while they have the focus.
    // Turning that off leaves Return with Add, so a forced add needs a deliberate click.
    force_->setAutoDefault(false);
    connect(force_, &QPushButton::clicked, this, [this] { add(true); });
    buttons->addWidget(force_);
    addButton_ = new QPushButton(QStringLiteral("Add"), this);
    addButton_->setDefault(true);
    connect(addButton_, &QPushButton::clicked, this, [this] { add(false); });
    buttons->addWidget(addButton_);
    column->addLayout(buttons);
    connect(address_, &QLineEdit::textChanged, this, [this] { update(); });
    update();
}

// Asks isHidden() rather than isVisible(), because a label in a sheet that is not on screen yet is
// not visible even when its text has been set to show.
QString AddServerSheet::errorText() const {
    return error_->isHidden() ? QString() : error_->text();
}

// Hides QWidget::update(), so an unqualified call in this class refreshes the controls and does
// not schedule a repaint.
void AddServerSheet::update() {
    addButton_->setEnabled(R::canAdd(address_->text().toStdString(), working_));
    force_->setVisible(canForce_);
    spinner_->setVisible(working_);
}

// Flags are set before the request and nothing follows it here, so the final state is right even
// if the callback runs at once. Clearing canForce_ takes back the offer made for an earlier
// failure.
void AddServerSheet::add(bool force) {
    working_ = true;
    canForce_ = false;
    error_->hide();
    update();
    // The sheet can be closed and deleted before the answer comes; the guarded pointer is then
    // null and the callback does nothing.
    QPointer<AddServerSheet> self(this);
    model_.core().addServer(address_->text().toStdString(), name_->text().toStdString(), force,
                            [self](std::optional<AddFailure> failure) {
                                if (!self) return;
                                self->working_ = false;
                                if (failure) {
                                    const auto outcome = R::addFailure(*failure);
                                    self->canForce_ = outcome.canForce;
                                    self->error_->setText(plain(outcome.error));
                                    self->error_->show();
                                } else {
                                    self->accept();
                                }
                                // Still valid after accept(): a dialog that deletes itself on
                                // close is deleted later by the event loop, not inside the call.
                                self->update();
                            });
}

}  // namespace korvista
