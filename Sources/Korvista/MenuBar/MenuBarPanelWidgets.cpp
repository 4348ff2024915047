/*
 * Supplies the small parts the tray panel's pages are made of: fonts at the standard scale, plain
 * labels, a divider, a large figure with a smaller unit, and rows with a label and a value. Pages
 * create these once and later push new text into them through the setters. Figure paints itself
 * and measures its text to report a natural size, while Line is a pair of ordinary labels in a
 * layout.
 */
#include "Korvista/MenuBar/MenuBarPanelWidgets.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "Korvista/Models/Components/CardRules.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"

namespace korvista::MenuBarPanelWidgets {

namespace {

using St = AppFont::Style;
using W = AppFont::Weight;

}  // namespace

QFont styleFont(St style, std::optional<W> weight, bool monospacedDigit) {
    AppFont f;
    f.style = style;
    f.weight = weight;
    f.monospacedDigit = monospacedDigit;
    return ViewFonts::font(f, 1.0);
}

// Clears the style so that the size in `points` stands in its place.
QFont sizeFont(double points, std::optional<W> weight) {
    AppFont f;
    f.style = std::nullopt;
    f.size = points;
    f.weight = weight;
    return ViewFonts::font(f, 1.0);
}

// The plain format is set before the text, because a QLabel left to guess would take a name such
// as "<b>x</b>" for markup.
QLabel* plainLabel(const std::string& value, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(QString::fromStdString(value));
    label->setFont(font);
    setLabelColor(label, color);
    return label;
}

// Compares first, so a refresh that brings the same text does not touch the label.
void setText(QLabel* label, const std::string& value) {
    const QString t = QString::fromStdString(value);
    if (label->text() != t) label->setText(t);
}

QFrame* divider(const ViewPalette& look, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    // A child widget does not paint its Window colour by itself; without this the line would be
    // invisible.
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, look.separator);
    line->setPalette(p);
    return line;
}

Figure::Figure(std::string value, double size, const ViewPalette& look, QWidget* parent)
    : QWidget(parent), size_(size), look_(look) {
    setText(std::move(value));
}

// The natural width depends on the text, so the layout is told to ask for the size again as well
// as to repaint. An equal value stops early and costs neither.
void Figure::setText(std::string value) {
    if (value == value_) return;
    value_ = std::move(value);
    updateGeometry();
    update();
}

// The width is number, a gap of 3, unit and 1 spare pixel: 40 and 12 give 56. Without a unit the
// gap goes too. The height is that of the number font and does not change with the text.
QSize Figure::sizeHint() const {
    const auto parts = CardRules::bigNumberParts(value_);
    const QFontMetrics nm(number());
    const QFontMetrics um(unit());
    int w = nm.horizontalAdvance(QString::fromStdString(parts.value));
    if (!parts.unit.empty()) w += 3 + um.horizontalAdvance(QString::fromStdString(parts.unit));
    return {w + 1, nm.height()};
}

void Figure::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const auto parts = CardRules::bigNumberParts(value_);
    QFont numberFont = number();
    QFont unitFont = unit();
    const QSize natural = sizeHint();
    // A natural width of 100 in 80 pixels scales both fonts by 0.8. In 40 pixels the factor stops
    // at 0.6, so the text is still about 60 wide and the rest is cut off.
    if (natural.width() > width() && natural.width() > 0) {
        // Shrinks to fit a narrow column, down to 60 %.
        const double f = std::max(0.6, static_cast<double>(width()) / natural.width());
        // Qt refuses a pixel size of zero or less, hence the floor of 1.
        numberFont.setPixelSize(std::max(1, static_cast<int>(numberFont.pixelSize() * f)));
        unitFont.setPixelSize(std::max(1, static_cast<int>(unitFont.pixelSize() * f)));
    }
    const QFontMetrics nm(numberFont);
    // Worked out from the full-size font, so shrunk text keeps the same baseline. With a height of
    // 24, a font height of 20 and an ascent of 16, it lies at 2 + 16 = 18.
    const int baseline = (height() - QFontMetrics(number()).height()) / 2 + QFontMetrics(number()).ascent();
    p.setFont(numberFont);
    p.setPen(look_.text);
    const QString n = QString::fromStdString(parts.value);
    p.drawText(QPointF(0, baseline), n);
    if (!parts.unit.empty()) {
        p.setFont(unitFont);
        p.setPen(look_.named(NamedColor::secondary));
        // Measured with the shrunk number font, so the gap stays 3 pixels at any scale.
        p.drawText(QPointF(nm.horizontalAdvance(n) + 3, baseline), QString::fromStdString(parts.unit));
    }
}

QFont Figure::number() const {
    return sizeFont(size_, W::semibold);
}

QFont Figure::unit() const {
    return sizeFont(size_ * 0.5, W::medium);
}

Line::Line(const MenuBarPanelRules::StatLine& line, const ViewPalette& look, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    label_ = plainLabel(line.label, styleFont(St::callout), look.named(NamedColor::secondary), this);
    // Digits of equal width keep the value from shifting sideways as its numbers change.
    value_ = plainLabel(line.value, styleFont(St::callout, W::medium, true), look.text, this);
    row->addWidget(label_);
    row->addStretch(1);
    row->addWidget(value_);
}

void Line::setLine(const MenuBarPanelRules::StatLine& line) {
    setText(label_, line.label);
    setText(value_, line.value);
}

// The widgets belong to `parent`; the returned pointers are there for setLines to fill later and
// must not be used once the parent is gone.
std::vector<Line*> addLines(const std::vector<MenuBarPanelRules::StatLine>& lines, const ViewPalette& look,
                            QWidget* parent, QVBoxLayout* column) {
    std::vector<Line*> widgets;
    for (const auto& line : lines) {
        widgets.push_back(new Line(line, look, parent));
        column->addWidget(widgets.back());
    }
    return widgets;
}

void setLines(const std::vector<Line*>& widgets, const std::vector<MenuBarPanelRules::StatLine>& lines) {
    for (std::size_t i = 0; i < widgets.size() && i < lines.size(); ++i) widgets[i]->setLine(lines[i]);
}

QString Line::labelText() const {
    return label_->text();
}

QString Line::valueText() const {
    return value_->text();
}

}  // namespace korvista::MenuBarPanelWidgets
