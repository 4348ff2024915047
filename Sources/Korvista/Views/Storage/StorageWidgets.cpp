/*
 * Builds the small pieces the storage tabs are assembled from: buttons, labels, dividers,
 * fixed-width boxes and a few widget classes that paint or resize themselves. Colours are taken
 * from the current palette when a widget is built, while the banner looks its tint up again at
 * each paint. New widgets get a Qt parent, which owns them. A card or tab swaps its whole content
 * through replaceBody, which retires the old body and hands back an empty layout to fill.
 */
#include "Korvista/Views/Storage/StorageWidgets.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "WidgetUI/Symbols.hpp"

namespace korvista::StorageWidgets {

using St = AppFont::Style;

const ViewPalette& pal() {
    return ViewPalette::current();
}

QPushButton* linkButton(const std::string& text, QWidget* parent) {
    return makeLinkButton(text, ViewFonts::style(St::callout), parent);
}

QPushButton* button(const std::string& text, QWidget* parent) {
    auto* b = new QPushButton(plain(text), parent);
    b->setFont(ViewFonts::style(St::callout));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QLabel* wrapped(const std::string& text, St style, NamedColor color, QWidget* parent) {
    return makeWrappedLabel(text, ViewFonts::style(style), color, parent);
}

QToolButton* symbolButton(const std::string& symbol, const std::string& tip, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setAutoRaise(true);
    b->setIcon(QIcon(Symbols::pixmap(symbol, 14, pal().named(NamedColor::secondary))));
    b->setToolTip(escapedToolTip(tip));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QFrame* divider(QWidget* parent, double opacity) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    // The separator colour itself is faint: the opacity scales it rather than replacing its alpha.
    QColor c = pal().separator;
    // A separator alpha of 0.5 at an opacity of 0.4 ends up at 0.2.
    c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
    // HexArgb keeps the alpha in the colour's name; the default format would drop it and draw a
    // solid line.
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(c.name(QColor::HexArgb)));
    return line;
}

QWidget* fixedBox(QWidget* child, int width, QWidget* parent, Qt::Alignment alignment) {
    auto* box = new QWidget(parent);
    box->setFixedWidth(width);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    // Without a child the box stays empty but keeps its width, so the column still lines up.
    if (child != nullptr) layout->addWidget(child, 0, alignment);
    return box;
}

// `body` is a reference, so the caller's pointer moves to the new widget; it must be null or a
// live widget on entry.
QVBoxLayout* replaceBody(QWidget*& body, QVBoxLayout* column, QWidget* owner, int spacing) {
    if (body != nullptr) {
        column->removeWidget(body);
        // Out of the layout but not yet deleted, the old body would still be drawn over the new
        // one. Deletion waits for the event loop because the call may come from a signal of a
        // widget inside it.
        body->hide();
        body->deleteLater();
    }
    body = new QWidget(owner);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    column->addWidget(body);
    return layout;
}

ResultBanner::ResultBanner(const std::string& text, QWidget* parent, NamedColor tint)
    : QWidget(parent), tint_(tint) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(6);
    row->addWidget(new SymbolView("trash", NamedColor::primary, 14, this), 0, Qt::AlignTop);
    row->addWidget(wrapped(text, St::body, NamedColor::primary, this), 1);
}

void ResultBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor c = pal().named(tint_);
    c.setAlphaF(0.1F);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(rect()), 10, 10);
}

FittedLabel::FittedLabel(const std::string& text, St style, NamedColor color, QWidget* parent)
    : QLabel(parent) {
    setFont(ViewFonts::style(style));
    setLabelColor(this, pal().named(color));
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setText(QString::fromStdString(text));
}

void FittedLabel::resizeEvent(QResizeEvent* e) {
    QLabel::resizeEvent(e);
    const int needed = heightForWidth(width());
    // A new minimum height can cause another resize; the comparison ends that cycle once the
    // height fits.
    if (needed > 0 && needed != minimumHeight()) setMinimumHeight(needed);
}

ElidedLabel::ElidedLabel(std::string text, const QFont& font, NamedColor color, QWidget* parent,
                         Qt::TextElideMode mode)
    : QLabel(parent), full_(std::move(text)), mode_(mode) {
    setFont(font);
    setLabelColor(this, pal().named(color));
    setMinimumWidth(20);
    // The width hint is ignored, so a long text cannot widen the row.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextFormat(Qt::PlainText);
    apply();
}

void ElidedLabel::resizeEvent(QResizeEvent* e) {
    QLabel::resizeEvent(e);
    apply();
}

void ElidedLabel::apply() {
    // Elides from the full text, not the shown one, so a wider label gets its letters back.
    setText(fontMetrics().elidedText(QString::fromStdString(full_), mode_, width()));
}

void ClickableRow::mouseReleaseEvent(QMouseEvent* e) {
    // A press dragged off the row and released outside does nothing.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onClick) onClick();
}

}  // namespace korvista::StorageWidgets
