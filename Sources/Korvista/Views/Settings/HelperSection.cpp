/*
 * Shows the helper's state as a card with a symbol, a sentence, a button and an error line, and
 * passes clicks on to the helper client. The card is filled in one place, update, which derives a
 * row from the helper's state and the monitor's count of restricted processes and keeps it in row_
 * for the next click. Signals from both sources lead back to update.
 */
#include "Korvista/Views/Settings/HelperSection.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Korvista/App/HelperClient.hpp"
#include "Korvista/App/MonitorReader.hpp"
#include "Korvista/Views/Components/Components.hpp"

namespace korvista {

namespace Rules = HelperSectionRules;
using St = AppFont::Style;

HelperSection::HelperSection(HelperClient& helper, MonitorReader& monitor, QWidget* parent)
    : QWidget(parent), helper_(helper), monitor_(monitor) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(
        makeLabel(std::string(Rules::title), ViewFonts::style(St::headline), NamedColor::primary, this));

    auto* card = new Card(this);
    column->addWidget(card);
    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    symbol_ = new SymbolView("checkmark.circle.fill", NamedColor::green, 16, card);
    text_ = makeLabel("", ViewFonts::style(St::body), NamedColor::primary, card);
    text_->setWordWrap(true);
    button_ = new QPushButton(card);
    row->addWidget(symbol_);
    row->addWidget(text_, 1);
    row->addWidget(button_);
    card->body()->addLayout(row);
    auto* explanation = makeLabel(std::string(Rules::explanation), ViewFonts::style(St::caption),
                                  NamedColor::secondary, card);
    explanation->setWordWrap(true);
    card->body()->addWidget(explanation);
    error_ = makeLabel("", ViewFonts::style(St::caption), NamedColor::red, card);
    error_->setWordWrap(true);
    card->body()->addWidget(error_);

    // The button has one connection and picks its action from row_ at the click, so it does what
    // its present label says.
    connect(button_, &QPushButton::clicked, this, [this] {
        switch (row_.action) {
            case Rules::Action::install: helper_.install(); break;
            case Rules::Action::uninstall: helper_.uninstall(); break;
            case Rules::Action::reinstall: helper_.reinstall(); break;
            case Rules::Action::none: break;
        }
    });
    connect(&helper_, &HelperClient::stateChanged, this, &HelperSection::update);
    connect(&helper_, &HelperClient::lastErrorChanged, this, &HelperSection::update);
    connect(&helper_, &HelperClient::busyChanged, this, &HelperSection::update);
    // A snapshot brings the card nothing but a new count, so the refill is skipped in states for
    // which followsSnapshots says no.
    connect(&monitor_, &MonitorReader::snapshotChanged, this, [this] {
        if (Rules::followsSnapshots(helper_.state())) update();
    });
    update();
}

// Asks for the state anew whenever the section is shown; a change then reaches the card through
// the signals connected above.
void HelperSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    helper_.refresh();
}

// Hides QWidget::update, so a call by this name on the section refills the card rather than
// scheduling a repaint.
void HelperSection::update() {
    row_ = Rules::row(helper_.state(), monitor_.snapshot().restrictedProcessCount);
    symbol_->setVisible(row_.symbol.has_value());
    if (row_.symbol) {
        symbol_->setSymbol(*row_.symbol);
        symbol_->setTint(row_.color);
    }
    setPlainText(text_, row_.text);
    setLabelColor(text_, ViewPalette::current().named(row_.color));
    button_->setVisible(row_.button.has_value());
    button_->setText(row_.button ? plain(*row_.button) : QString());
    // One question to pkexec at a time.
    button_->setEnabled(!helper_.isBusy());
    const auto error = Rules::errorLine(helper_.lastError());
    error_->setVisible(error.has_value());
    setPlainText(error_, error.value_or(""));
}

QString HelperSection::rowTextForTests() const {
    return text_->text();
}

// A hidden button gives an empty text. isVisibleTo asks whether the button would show if the
// section did, so the answer also holds while the section is off screen.
QString HelperSection::buttonTextForTests() const {
    return button_->isVisibleTo(this) ? button_->text() : QString();
}

QString HelperSection::errorText() const {
    return error_->isVisibleTo(this) ? error_->text() : QString();
}

}  // namespace korvista
