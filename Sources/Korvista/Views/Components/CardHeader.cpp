#include "Korvista/Views/Components/CardHeader.hpp"

#include <QHBoxLayout>
#include <QLabel>

#include "Korvista/Models/Components/CardRules.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"

namespace korvista {

using St = AppFont::Style;

CardHeader::CardHeader(const std::string& title, const std::string& symbol, NamedColor tint,
                       const std::optional<std::string>& trailing, const std::optional<std::string>& info,
                       QWidget* parent)
    : QWidget(parent), titleColor_(ViewPalette::current().named(tint)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    const QFont headline = ViewFonts::style(St::headline);
    symbol_ = new SymbolView(symbol, tint, QFontMetrics(headline).ascent() + 2, this);
    title_ = makeLabel(title, headline, tint, this);
    row->addWidget(symbol_, 0, Qt::AlignVCenter);
    row->addWidget(title_, 0, Qt::AlignVCenter);
    if (const auto help = CardRules::helpText(title, info)) {
        info_ = new InfoButton(*help, this);
        row->addWidget(info_, 0, Qt::AlignVCenter);
    }
    row->addStretch(1);
    trailing_ = makeLabel(trailing.value_or(""), ViewFonts::style(St::caption), NamedColor::secondary, this);
    trailing_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    trailing_->setFixedSize(trailing_->sizeHint());
    trailing_->setVisible(trailing.has_value());
    row->addWidget(trailing_, 0, Qt::AlignVCenter);
}

void CardHeader::setTitle(const std::string& title) {
    setPlainText(title_, title);
}

void CardHeader::setSymbol(const std::string& symbol) {
    symbol_->setSymbol(symbol);
}

void CardHeader::setTint(NamedColor tint) {
    symbol_->setTint(tint);
    // Tiles hand their tint with every sample; resolving the title's palette again each time is not free.
    const QColor color = ViewPalette::current().named(tint);
    if (color == titleColor_) return;
    titleColor_ = color;
    setLabelColor(title_, color);
}

void CardHeader::setTrailing(const std::optional<std::string>& trailing) {
    setPlainText(trailing_, trailing.value_or(""));
    trailing_->setVisible(trailing.has_value());
    // A figure in the trailing text ("200 processes in 17 apps") changes with most samples. At a fixed size
    // its new text does not lay the card, and the page around it, out again: the size follows a text that
    // needs more room or much less, and the text keeps to the right edge as before.
    const QSize hint = trailing_->sizeHint();
    const int width = trailing_->minimumWidth();
    if (trailing_->minimumSize() != trailing_->maximumSize() || hint.height() != trailing_->minimumHeight() ||
        hint.width() > width || hint.width() < width * 3 / 4)
        trailing_->setFixedSize(hint);
}

}  // namespace korvista
