/*
 * Asks for a six-digit code, and for an address when no name was given, then has the model's core
 * pair with that computer. Edits lead to update(), which sets the button and the spinner from the
 * fields and working_. The button and Return both lead to pair(), which checks the input, starts
 * the request and waits for its callback. The callback either shows the failure and leaves the
 * sheet open for another try, or accepts the sheet.
 */
#include "Korvista/Views/Sharing/PairSheet.hpp"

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
using W = AppFont::Weight;
using OtherMacsWidgets::buttonRow;
using OtherMacsWidgets::errorLabel;
using OtherMacsWidgets::sheetFrame;
using OtherMacsWidgets::spinner;

}  // namespace

PairSheet::PairSheet(RemoteMachines& model, std::optional<std::string> name,
                     std::optional<RemoteMachine> existing, QWidget* parent)
    : QDialog(parent), model_(model), name_(std::move(name)), existing_(std::move(existing)) {
    constexpr int width = 420;
    auto* column = sheetFrame(this, width, R::pairTitle(name_));
    // Only a sheet without a name gets this field. With a name address_ stays null, so every
    // reader of it checks first.
    if (!name_) {
        auto* block = new QVBoxLayout;
        block->setSpacing(4);
        address_ = new QLineEdit(this);
        address_->setObjectName(QStringLiteral("Address"));
        address_->setPlaceholderText(
            QString::fromUtf8(R::addressPlaceholder.data(), R::addressPlaceholder.size()));
        block->addWidget(address_);
        auto* note = makeWrappedLabel(std::string(R::addressNote), ViewFonts::style(St::caption),
                                      NamedColor::secondary, this);
        note->setFixedWidth(width - 40);
        block->addWidget(note);
        column->addLayout(block);
        connect(address_, &QLineEdit::textChanged, this, [this] { update(); });
    }
    auto* help = makeWrappedLabel(R::pairHelp(name_), ViewFonts::style(St::body), NamedColor::primary, this);
    help->setFixedWidth(width - 40);
    column->addWidget(help);
    code_ = new QLineEdit(this);
    code_->setObjectName(QStringLiteral("Code"));
    code_->setPlaceholderText(QStringLiteral("123456"));
    code_->setFont(ViewFonts::size(24, W::medium, AppFont::Design::monospaced));
    code_->setTextMargins(10, 6, 10, 6);
    column->addWidget(code_);
    error_ = errorLabel(this, width);
    column->addWidget(error_);
    spinner_ = spinner(this);
    auto* buttons = buttonRow(this, spinner_);
    pairButton_ = new QPushButton(QStringLiteral("Pair"), this);
    pairButton_->setDefault(true);
    connect(pairButton_, &QPushButton::clicked, this, [this] { pair(); });
    buttons->addWidget(pairButton_);
    column->addLayout(buttons);
    connect(code_, &QLineEdit::textChanged, this, [this] { update(); });
    // Return comes here even while the button is disabled, so pair() has to check the code and
    // working_ itself.
    connect(code_, &QLineEdit::returnPressed, this, [this] { pair(); });
    // Sets the first state of the button and spinner; it reads the code field too, so it runs once
    // all of them exist.
    update();
}

QString PairSheet::errorText() const {
    // isVisible() is false while the sheet itself is not on screen; isHidden() tells whether the
    // label was hidden on its own. Together they give the text of a shown error even before the
    // sheet opens.
    return error_->isVisible() || !error_->isHidden() ? error_->text() : QString();
}

// Call this after each change of working_; edits of the fields call it by themselves. A missing
// address field counts as empty text.
void PairSheet::update() {
    pairButton_->setEnabled(R::canPair(code_->text().toStdString(), working_, name_,
                                       address_ ? address_->text().toStdString() : ""));
    spinner_->setVisible(working_);
}

// Without a value this clears the text and hides the label, so errorText() is empty again.
void PairSheet::showError(const std::optional<std::string>& error) {
    error_->setText(error ? plain(*error) : QString());
    error_->setVisible(error.has_value());
}

void PairSheet::pair() {
    const std::string code = code_->text().toStdString();
    // Five digits, or a request still running, end here without a message.
    if (R::digits(code).size() != 6 || working_) return;
    // Gives either the arguments or a message saying why there are none; the message is shown and
    // no request starts.
    auto args = R::pairArguments(name_, existing_, address_ ? address_->text().toStdString() : "", code);
    if (auto* message = std::get_if<std::string>(&args)) {
        showError(*message);
        return;
    }
    // Set before the request, so a second click or Return cannot start another while this one
    // runs.
    working_ = true;
    showError(std::nullopt);
    update();
    // Cancel stays usable during the request, so the sheet may be gone when the answer comes; the
    // pointer is then null and the callback does nothing.
    QPointer<PairSheet> self(this);
    model_.core().pair(std::get<RemoteMachinesCore::PairArguments>(std::move(args)),
                       [self](std::optional<PairFailure> failure) {
                           if (!self) return;
                           // Cleared for success and failure alike, so the update() below hides
                           // the spinner and judges the button anew.
                           self->working_ = false;
                           if (failure)
                               self->showError(failure->message());
                           else
                               self->accept();
                           self->update();
                       });
}

}  // namespace korvista
