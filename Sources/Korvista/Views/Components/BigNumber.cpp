/*
 * Draws a figure and its smaller unit on one baseline, starting at the left edge. prepare keeps a
 * layout for each text, so a text that returns costs a lookup, and the size hints and the normal
 * paint use the result. When the view is narrower than the natural width, painting takes a
 * separate path with smaller fonts.
 */
#include "Korvista/Views/Components/BigNumber.hpp"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

#include "Korvista/Models/Components/CardRules.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"

namespace korvista {

using W = AppFont::Weight;

BigNumber::BigNumber(const std::string& text, double size, QWidget* parent)
    : QWidget(parent), text_(text), size_(size) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    value_.setTextFormat(Qt::PlainText);
    unitText_.setTextFormat(Qt::PlainText);
    prepare();
}

void BigNumber::prepare() {
    // The figure changes with most samples: its parts are laid out here, once per text, not in every paint
    // and size query.
    if (const double scale = ViewScale::uiScale(); scale != scale_) {
        scale_ = scale;
        number_ = ViewFonts::size(size_, W::semibold, AppFont::Design::rounded, true);
        unit_ = ViewFonts::size(size_ * 0.5, W::medium, AppFont::Design::rounded);
        // Layouts made with the former fonts have the wrong widths.
        laid_.clear();
    }
    auto it = laid_.find(text_);
    if (it == laid_.end()) {
        // Bounds the memory: at 256 texts all are dropped, and one that returns is laid out again.
        if (laid_.size() >= 256) laid_.clear();
        const auto parts = CardRules::bigNumberParts(text_);
        const QString value = QString::fromStdString(parts.value);
        const QString unit = QString::fromStdString(parts.unit);
        Laid laid;
        const QFontMetrics nm(number_);
        laid.valueWidth = nm.horizontalAdvance(value);
        int w = laid.valueWidth;
        // The gap of 3 before the unit is repeated in both paint paths. A value 40 wide and a unit
        // of 15 make 58, and a natural width of 60.
        if (!unit.isEmpty()) w += 3 + QFontMetrics(unit_).horizontalAdvance(unit);
        laid.natural = {w + 2, nm.height()};
        laid.value.setTextFormat(Qt::PlainText);
        laid.value.setText(value);
        // Prepared with the font used for painting, so the first paint need not lay the text out
        // again.
        laid.value.prepare(QTransform(), number_);
        laid.unit.setTextFormat(Qt::PlainText);
        laid.unit.setText(unit);
        laid.unit.prepare(QTransform(), unit_);
        it = laid_.emplace(text_, std::move(laid)).first;
    }
    // Copied out of the map, because a later clear removes the entry.
    valueWidth_ = it->second.valueWidth;
    natural_ = it->second.natural;
    value_ = it->second.value;
    unitText_ = it->second.unit;
}

void BigNumber::setText(const std::string& text) {
    if (text == text_) return;
    text_ = text;
    prepare();
    // The figure is drawn from the left: a narrower one fits where it is, without laying out the page again.
    if (natural_.width() > width()) updateGeometry();
    update();
}

QSize BigNumber::sizeHint() const {
    return natural_;
}

QSize BigNumber::minimumSizeHint() const {
    // Matches the smallest scale in paintEvent: a figure 100 wide accepts 60.
    return {static_cast<int>(natural_.width() * 0.6), natural_.height()};
}

void BigNumber::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const auto& pal = ViewPalette::current();
    if (natural_.width() > width() && natural_.width() > 0) {
        // Shrinks to fit, down to 60 %: laid out for this paint alone, as it is rare.
        const auto parts = CardRules::bigNumberParts(text_);
        QFont number = number_;
        QFont unit = unit_;
        // A natural width of 200 in a view of 150 gives 0.75, so a 40 pixel font becomes 30; a
        // view of 100 would give 0.5 and is held at 0.6.
        const double f = std::max(0.6, static_cast<double>(width()) / natural_.width());
        number.setPixelSize(std::max(1, static_cast<int>(number.pixelSize() * f)));
        unit.setPixelSize(std::max(1, static_cast<int>(unit.pixelSize() * f)));
        const QFontMetrics nm(number);
        const int baseline = (height() - nm.height()) / 2 + nm.ascent();
        p.setFont(number);
        p.setPen(pal.text);
        const QString n = QString::fromStdString(parts.value);
        p.drawText(QPointF(0, baseline), n);
        if (!parts.unit.empty()) {
            p.setFont(unit);
            p.setPen(pal.named(NamedColor::secondary));
            p.drawText(QPointF(nm.horizontalAdvance(n) + 3, baseline), QString::fromStdString(parts.unit));
        }
        return;
    }
    // A static text is placed by its top: the baseline less the font's ascent.
    const QFontMetrics nm(number_);
    const int baseline = (height() - nm.height()) / 2 + nm.ascent();
    p.setFont(number_);
    p.setPen(pal.text);
    p.drawStaticText(QPointF(0, baseline - QFontMetricsF(number_).ascent()), value_);
    if (!unitText_.text().isEmpty()) {
        p.setFont(unit_);
        p.setPen(pal.named(NamedColor::secondary));
        // The smaller font has a smaller ascent, so its top lies lower: with the baseline at 29,
        // an ascent of 24 starts at 5 and one of 12 at 17.
        p.drawStaticText(QPointF(valueWidth_ + 3, baseline - QFontMetricsF(unit_).ascent()), unitText_);
    }
}

}  // namespace korvista
