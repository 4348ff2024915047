/*
 * Paints an info symbol and shows a help text in a popup beneath it. Entering starts a single-shot
 * timer whose timeout opens the popup, leaving stops the timer and hides it, and a left click
 * toggles it. These paths meet in one function, which builds the popup on first use and reuses it
 * afterwards.
 */
#include "Korvista/Views/Components/InfoButton.hpp"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"

namespace korvista {

using St = AppFont::Style;

InfoButton::InfoButton(std::string text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("More information"));
    setAccessibleDescription(QString::fromStdString(text_));
    hoverTimer_.setSingleShot(true);
    hoverTimer_.setInterval(350);
    connect(&hoverTimer_, &QTimer::timeout, this, [this] {
        // The pointer has to be still inside after the 350 ms; a quick pass over the button opens
        // nothing.
        if (hovering_) setShown(true);
    });
    const int s = QFontMetrics(ViewFonts::style(St::callout)).height();
    setFixedSize(s, s);
}

QSize InfoButton::sizeHint() const {
    const int s = QFontMetrics(ViewFonts::style(St::callout)).height();
    return {s, s};
}

void InfoButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int s = std::min(width(), height()) - 2;
    const QPixmap pm = Symbols::pixmap("info.circle", s, ViewPalette::current().named(NamedColor::secondary));
    // The whole pixmap is scaled into the square, whatever its pixel size, with a pixel left free
    // at the top and left.
    p.drawPixmap(QRectF(1, 1, s, s), pm, QRectF(0, 0, pm.width(), pm.height()));
}

void InfoButton::enterEvent(QEnterEvent*) {
    hovering_ = true;
    hoverTimer_.start();
}

void InfoButton::leaveEvent(QEvent*) {
    hovering_ = false;
    hoverTimer_.stop();
    setShown(false);
}

void InfoButton::mousePressEvent(QMouseEvent* e) {
    // The popup's visibility is the state being toggled, so a click on one opened by hovering
    // closes it.
    if (e->button() == Qt::LeftButton) setShown(!isShown());
}

void InfoButton::setShown(bool shown) {
    if (!shown) {
        if (popup_) popup_->hide();
        return;
    }
    if (!popup_) {
        // As a child of the button it is deleted with it; the ToolTip flag still makes it a window
        // of its own, so the card does not clip it.
        popup_ = new QFrame(this, Qt::ToolTip | Qt::FramelessWindowHint);
        // Keeps the keyboard focus where it was when the popup appears.
        popup_->setAttribute(Qt::WA_ShowWithoutActivating);
        auto* layout = new QVBoxLayout(popup_);
        layout->setContentsMargins(14, 14, 14, 14);
        QFont f = ViewFonts::style(St::callout);
        f.setPixelSize(static_cast<int>(AppFont::points(St::callout)));  // the popover keeps its size
        auto* label = makeLabel(text_, f, NamedColor::primary, popup_);
        label->setWordWrap(true);
        // Two side margins of 14 come off the 300, leaving 272 for the wrapped text.
        label->setFixedWidth(300 - 28);
        layout->addWidget(label);
        QPalette p = popup_->palette();
        p.setColor(QPalette::Window, ViewPalette::current().card);
        popup_->setPalette(p);
        popup_->setAutoFillBackground(true);
        popup_->setFrameShape(QFrame::Box);
    }
    // The size has to be settled first, because the position below reads the popup's width.
    popup_->adjustSize();
    // Centred under the button: with a button 16 wide and high and a popup 300 wide the offset is
    // 8 - 150 = -142 across and 16 + 4 = 20 down, in screen coordinates once mapped.
    const QPoint below = mapToGlobal(QPoint(width() / 2 - popup_->width() / 2, height() + 4));
    popup_->move(below);
    popup_->show();
}

}  // namespace korvista
