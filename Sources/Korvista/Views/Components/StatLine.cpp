/*
 * Lays out a label, a value and an optional dot by hand in one row. Construction, resizing and a
 * changed value all end in the same placing step, which works from the labels' size hints. A
 * changed value reaches the parent's layout only if the row's needs outgrow what it has.
 */
#include "Korvista/Views/Components/StatLine.hpp"

#include <QLabel>

#include "Korvista/Views/Components/ColorDot.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"

namespace korvista {

using St = AppFont::Style;
using W = AppFont::Weight;

StatLine::StatLine(const std::string& label, const std::string& value, std::optional<NamedColor> tint,
                   QWidget* parent)
    : QWidget(parent) {
    if (tint) dot_ = new ColorDot(ViewPalette::current().named(*tint), 7, this);
    const QFont callout = ViewFonts::style(St::callout);
    label_ = makeLabel(label, callout, NamedColor::secondary, this);
    value_ = makeLabel(value, ViewFonts::style(St::callout, W::medium, true), NamedColor::primary, this);
    place();
}

namespace {

constexpr int kStatSpacing = 8;

}  // namespace

QSize StatLine::sizeHint() const {
    const QSize label = label_->sizeHint();
    const QSize value = value_->sizeHint();
    // A label 40 wide and a value 30 wide need 40 + 8 + 30 = 78; a dot 7 wide adds 15 and makes it
    // 93.
    int width = label.width() + kStatSpacing + value.width();
    int height = std::max(label.height(), value.height());
    if (dot_) {
        width += dot_->width() + kStatSpacing;
        height = std::max(height, dot_->height());
    }
    return {width, height};
}

void StatLine::resizeEvent(QResizeEvent*) {
    place();
}

void StatLine::place() {
    // As a row with the label at the left and the value at the right, each centred vertically.
    const auto centred = [this](QWidget* w, int x, QSize size) {
        // The height is capped at the row's, so the offset cannot go negative: 14 in a row of 20
        // sits at 3.
        const int h = std::min(size.height(), height());
        w->setGeometry(x, (height() - h) / 2, size.width(), h);
    };
    int x = 0;
    if (dot_) {
        centred(dot_, 0, dot_->size());
        x = dot_->width() + kStatSpacing;
    }
    centred(label_, x, label_->sizeHint());
    const QSize value = value_->sizeHint();
    // Anchored at the right edge, so a longer value grows towards the label.
    centred(value_, width() - value.width(), value);
}

void StatLine::texts(const std::function<void()>& change) {
    const QSize before = sizeHint();
    change();
    // In a row 200 wide, a hint going from 120 to 130 stays quiet, while one going to 210 tells
    // the layout.
    const QSize after = sizeHint();
    // The parent's layout hears of it only when the row no longer fits or changes height.
    if (after != before && (after.height() != before.height() || after.width() > width())) updateGeometry();
    // Needed even when the layout is not told, since the value's width and left edge may have
    // moved.
    place();
}

void StatLine::setValue(const std::string& value) {
    // An unchanged figure costs neither measuring nor placing.
    if (value_->text() == QString::fromStdString(value)) return;
    texts([&] { setPlainText(value_, value); });
}

QString StatLine::valueText() const {
    return value_->text();
}

QString StatLine::labelText() const {
    return label_->text();
}

}  // namespace korvista
