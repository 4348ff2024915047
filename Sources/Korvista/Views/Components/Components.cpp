#include "Korvista/Views/Components/Components.hpp"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QThreadPool>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

#include "Korvista/Models/Components/CardRules.hpp"
#include "Korvista/Views/Components/IconCache.hpp"
#include "Platform/Desktop/DesktopBus.hpp"

namespace korvista {

namespace {

const ViewPalette& pal() {
    return ViewPalette::current();
}

using W = AppFont::Weight;
using St = AppFont::Style;

}  // namespace

ColorDot::ColorDot(QColor color, int diameter, QWidget* parent) : QWidget(parent), color_(color) {
    setFixedSize(diameter, diameter);
}

void ColorDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawEllipse(QRectF(rect()));
}

QLabel* makeLabel(const std::string& text, const QFont& font, NamedColor color, QWidget* parent) {
    auto* label = new QLabel(parent);
    setPlainText(label, text);
    label->setFont(font);
    setLabelColor(label, pal().named(color));
    return label;
}

QLabel* makeWrappedLabel(const std::string& text, const QFont& font, NamedColor color, QWidget* parent) {
    auto* label = makeLabel(text, font, color, parent);
    label->setWordWrap(true);
    return label;
}

QPushButton* makeLinkButton(const std::string& text, const QFont& font, QWidget* parent) {
    auto* b = new QPushButton(plain(text), parent);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(font);
    QPalette p = b->palette();
    p.setColor(QPalette::ButtonText, pal().named(NamedColor::blue));
    b->setPalette(p);
    b->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; }"));
    return b;
}

QPushButton* makeProminentButton(const std::string& text, const std::string& symbol, NamedColor tint,
                                 QWidget* parent) {
    auto* b = new QPushButton(QIcon(Symbols::pixmap(symbol, 14, Qt::white)), plain(text), parent);
    const QColor fill = pal().named(tint);
    const QColor pressed = fill.darker(120);
    QColor off = fill;
    off.setAlphaF(0.4f);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px;"
                       " padding: 4px 12px; } QPushButton:pressed { background: %2; }"
                       " QPushButton:disabled { background: %3; }")
            .arg(fill.name(), pressed.name(), off.name(QColor::HexArgb)));
    return b;
}

void setLabelColor(QLabel* label, const QColor& color) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    label->setPalette(p);
}

void revealInFileManager(const std::string& path,
                         std::function<void(const std::string& title, const std::string& text)> failed) {
    // The file manager's standard interface: show the item selected in its folder.
    const std::string uri = QUrl::fromLocalFile(QString::fromStdString(path)).toString().toStdString();
    const auto answered = [path, failed = std::move(failed)](bool shown) {
        if (shown) return;
        const std::string title(CardRules::revealFailedTitle);
        const std::string text = CardRules::revealFailedText(path);
        if (failed) return failed(title, text);
        auto* box =
            new QMessageBox(QMessageBox::Warning, QString::fromStdString(title), QString::fromStdString(text),
                            QMessageBox::Ok, QApplication::activeWindow());
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    };
    // The file manager may have to start first: asked on Qt's pool, answered on the main thread.
    QThreadPool::globalInstance()->start([uri, answered] {
        const bool shown = platform::showItemInFileManager(platform::DesktopBus::session(), uri);
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [answered, shown] { answered(shown); }, Qt::QueuedConnection);
    });
}

void clearLayout(QLayout* layout) {
    if (layout == nullptr) return;
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        if (QLayout* child = item->layout()) clearLayout(child);
        delete item;
    }
}

// SymbolView

SymbolView::SymbolView(std::string symbol, NamedColor tint, int size, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), tint_(tint), size_(size) {
    setFixedSize(size, size);
}

void SymbolView::setSymbol(std::string symbol) {
    if (symbol == symbol_) return;
    symbol_ = std::move(symbol);
    update();
}

void SymbolView::setTint(NamedColor tint) {
    if (tint == tint_) return;
    tint_ = tint;
    update();
}

void SymbolView::setRotation(double degrees) {
    rotation_ = degrees;
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPixmap pm = Symbols::pixmap(symbol_, size_, pal().named(tint_), 2.0);
    if (rotation_ != 0) {
        p.translate(width() / 2.0, height() / 2.0);
        p.rotate(rotation_);
        p.translate(-width() / 2.0, -height() / 2.0);
    }
    p.drawPixmap(QRectF(0, 0, size_, size_), pm, QRectF(0, 0, pm.width(), pm.height()));
}

// Card

Card::Card(QWidget* parent) : QFrame(parent) {
    body_ = new QVBoxLayout(this);
    const int pad = static_cast<int>(CardRules::cardPadding(ViewScale::density()));
    body_->setContentsMargins(pad, pad, pad, pad);
    body_->setSpacing(static_cast<int>(CardRules::cardSpacing(ViewScale::density())));
    body_->setAlignment(Qt::AlignTop);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void Card::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    // A member's update repaints the card under it, mostly well inside the rounded border, where the card
    // is one colour: filling those rects gives the same pixels as the outline's fill, without rasterising
    // the whole card's outline (which also wakes Qt's fill threads) every sample.
    const int edge = static_cast<int>(std::ceil(CardRules::cardCornerRadius)) + 2;
    const QRect inside = rect().adjusted(edge, edge, -edge, -edge);
    if (inside.contains(event->region().boundingRect())) {
        for (const QRect& r : event->region()) p.fillRect(r, pal().card);
        return;
    }
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, CardRules::cardCornerRadius, CardRules::cardCornerRadius);
    p.fillPath(path, pal().card);
    QColor border = pal().separator;
    border.setAlphaF(border.alphaF() * 0.5f * 2);
    p.setPen(QPen(border, 1));
    p.drawPath(path);
}

// InfoButton

InfoButton::InfoButton(std::string text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("More information"));
    setAccessibleDescription(QString::fromStdString(text_));
    hoverTimer_.setSingleShot(true);
    hoverTimer_.setInterval(350);
    connect(&hoverTimer_, &QTimer::timeout, this, [this] {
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
    const QPixmap pm = Symbols::pixmap("info.circle", s, pal().named(NamedColor::secondary));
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
    if (e->button() == Qt::LeftButton) setShown(!isShown());
}

void InfoButton::setShown(bool shown) {
    if (!shown) {
        if (popup_) popup_->hide();
        return;
    }
    if (!popup_) {
        popup_ = new QFrame(this, Qt::ToolTip | Qt::FramelessWindowHint);
        popup_->setAttribute(Qt::WA_ShowWithoutActivating);
        auto* layout = new QVBoxLayout(popup_);
        layout->setContentsMargins(14, 14, 14, 14);
        QFont f = ViewFonts::style(St::callout);
        f.setPixelSize(static_cast<int>(AppFont::points(St::callout)));  // the popover keeps its size
        auto* label = makeLabel(text_, f, NamedColor::primary, popup_);
        label->setWordWrap(true);
        label->setFixedWidth(300 - 28);
        layout->addWidget(label);
        QPalette p = popup_->palette();
        p.setColor(QPalette::Window, pal().card);
        popup_->setPalette(p);
        popup_->setAutoFillBackground(true);
        popup_->setFrameShape(QFrame::Box);
    }
    popup_->adjustSize();
    const QPoint below = mapToGlobal(QPoint(width() / 2 - popup_->width() / 2, height() + 4));
    popup_->move(below);
    popup_->show();
}

// CardHeader

CardHeader::CardHeader(const std::string& title, const std::string& symbol, NamedColor tint,
                       const std::optional<std::string>& trailing, const std::optional<std::string>& info,
                       QWidget* parent)
    : QWidget(parent), titleColor_(pal().named(tint)) {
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
    const QColor color = pal().named(tint);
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

QString CardHeader::titleText() const {
    return title_->text();
}

// StatLine

StatLine::StatLine(const std::string& label, const std::string& value, std::optional<NamedColor> tint,
                   QWidget* parent)
    : QWidget(parent) {
    if (tint) dot_ = new ColorDot(pal().named(*tint), 7, this);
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
    centred(value_, width() - value.width(), value);
}

void StatLine::texts(const std::function<void()>& change) {
    const QSize before = sizeHint();
    change();
    const QSize after = sizeHint();
    // The parent's layout hears of it only when the row no longer fits or changes height.
    if (after != before && (after.height() != before.height() || after.width() > width())) updateGeometry();
    place();
}

void StatLine::setValue(const std::string& value) {
    if (value_->text() == QString::fromStdString(value)) return;
    texts([&] { setPlainText(value_, value); });
}

void StatLine::setLabel(const std::string& label) {
    texts([&] { setPlainText(label_, label); });
}

QString StatLine::valueText() const {
    return value_->text();
}

QString StatLine::labelText() const {
    return label_->text();
}

// UsageBar

UsageBar::UsageBar(double fraction, NamedColor tint, QWidget* parent)
    : QWidget(parent), fraction_(fraction), tint_(tint) {
    setFixedHeight(static_cast<int>(CardRules::usageBarHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void UsageBar::setFraction(double fraction) {
    if (fraction == fraction_) return;
    fraction_ = fraction;
    update();
}

void UsageBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double h = height();
    const double w = width();
    p.setPen(Qt::NoPen);
    p.setBrush(pal().named(NamedColor::quaternary));
    p.drawRoundedRect(QRectF(0, 0, w, h), h / 2, h / 2);
    const double fill = CardRules::usageBarFill(fraction_, w);
    const QColor c = pal().named(tint_);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, c.lighter(115));
    g.setColorAt(1, c);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0, 0, fill, h), h / 2, h / 2);
}

// BigNumber

BigNumber::BigNumber(const std::string& text, double size, QWidget* parent)
    : QWidget(parent), text_(text), size_(size) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void BigNumber::setText(const std::string& text) {
    if (text == text_) return;
    text_ = text;
    // The figure is drawn from the left: a narrower one fits where it is, without laying out the page again.
    if (sizeHint().width() > width()) updateGeometry();
    update();
}

QSize BigNumber::sizeHint() const {
    const auto parts = CardRules::bigNumberParts(text_);
    const QFont number = ViewFonts::size(size_, W::semibold, AppFont::Design::rounded, true);
    const QFont unit = ViewFonts::size(size_ * 0.5, W::medium, AppFont::Design::rounded);
    const QFontMetrics nm(number);
    const QFontMetrics um(unit);
    int w = nm.horizontalAdvance(QString::fromStdString(parts.value));
    if (!parts.unit.empty()) w += 3 + um.horizontalAdvance(QString::fromStdString(parts.unit));
    return {w + 2, nm.height()};
}

QSize BigNumber::minimumSizeHint() const {
    const QSize s = sizeHint();
    return {static_cast<int>(s.width() * 0.6), s.height()};
}

void BigNumber::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const auto parts = CardRules::bigNumberParts(text_);
    QFont number = ViewFonts::size(size_, W::semibold, AppFont::Design::rounded, true);
    QFont unit = ViewFonts::size(size_ * 0.5, W::medium, AppFont::Design::rounded);
    const QSize natural = sizeHint();
    if (natural.width() > width() && natural.width() > 0) {
        // Shrinks to fit, down to 60 %.
        const double f = std::max(0.6, static_cast<double>(width()) / natural.width());
        number.setPixelSize(std::max(1, static_cast<int>(number.pixelSize() * f)));
        unit.setPixelSize(std::max(1, static_cast<int>(unit.pixelSize() * f)));
    }
    const QFontMetrics nm(number);
    const int baseline = (height() - nm.height()) / 2 + nm.ascent();
    p.setFont(number);
    p.setPen(pal().text);
    const QString n = QString::fromStdString(parts.value);
    p.drawText(QPointF(0, baseline), n);
    if (!parts.unit.empty()) {
        p.setFont(unit);
        p.setPen(pal().named(NamedColor::secondary));
        p.drawText(QPointF(nm.horizontalAdvance(n) + 3, baseline), QString::fromStdString(parts.unit));
    }
}

// CapsuleTag

CapsuleTag::CapsuleTag(std::string text, NamedColor color, const QFont& font, int padX, int padY,
                       QWidget* parent)
    : QWidget(parent), text_(std::move(text)), color_(color), font_(font), padX_(padX), padY_(padY) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CapsuleTag::setText(std::string text, NamedColor color) {
    if (text == text_ && color == color_) return;
    text_ = std::move(text);
    color_ = color;
    updateGeometry();
    update();
}

QSize CapsuleTag::sizeHint() const {
    const QFontMetrics fm(font_);
    return {fm.horizontalAdvance(QString::fromStdString(text_)) + 2 * padX_, fm.height() + 2 * padY_};
}

void CapsuleTag::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QSize s = sizeHint();
    const QRectF r(0, (height() - s.height()) / 2.0, s.width(), s.height());
    QColor fill = pal().named(color_);
    fill.setAlphaF(0.15f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setFont(font_);
    p.setPen(pal().named(color_));
    p.drawText(r, Qt::AlignCenter, QString::fromStdString(text_));
}

PausedTag::PausedTag(QWidget* parent)
    : CapsuleTag(std::string(CardRules::pausedText), NamedColor::orange,
                 ViewFonts::style(St::caption2, W::semibold), 6, 1, parent) {
    setToolTip(escapedToolTip(std::string(CardRules::pausedHelp)));
}

PressureBadge::PressureBadge(MemoryPressure pressure, QWidget* parent)
    : CapsuleTag(label(pressure), CardRules::pressureColor(pressure),
                 ViewFonts::style(St::caption, W::semibold), 8, 3, parent) {}

void PressureBadge::setPressure(MemoryPressure pressure) {
    setText(label(pressure), CardRules::pressureColor(pressure));
}

// AppIconView

AppIconView::AppIconView(const AppGroup& app, int size, QWidget* parent)
    : QWidget(parent), icon_(IconCache::icon(app)), size_(size) {
    setFixedSize(size, size);
}

void AppIconView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    icon_.paint(&p, QRect(0, 0, size_, size_));
}

// AdaptiveGridLayout

AdaptiveGridLayout::AdaptiveGridLayout(double minWidth, double maxWidth, int spacing, QWidget* parent)
    : QLayout(parent), minWidth_(minWidth), maxWidth_(maxWidth), spacing_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

AdaptiveGridLayout::~AdaptiveGridLayout() {
    for (QLayoutItem* item : items_) delete item;
}

void AdaptiveGridLayout::addItem(QLayoutItem* item) {
    items_.push_back(item);
}

QLayoutItem* AdaptiveGridLayout::itemAt(int index) const {
    if (index < 0 || index >= count()) return nullptr;
    return items_[static_cast<std::size_t>(index)];
}

QLayoutItem* AdaptiveGridLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    return item;
}

int AdaptiveGridLayout::columns(int width) const {
    const int n = static_cast<int>(std::floor((width + spacing_) / (minWidth_ + spacing_)));
    return std::max(1, n);
}

QSize AdaptiveGridLayout::sizeHint() const {
    const int w = static_cast<int>(minWidth_ * 2 + spacing_);
    return {w, heightForWidth(w)};
}

QSize AdaptiveGridLayout::minimumSize() const {
    return {static_cast<int>(minWidth_), 0};
}

int AdaptiveGridLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

void AdaptiveGridLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int AdaptiveGridLayout::arrange(const QRect& rect, bool apply) const {
    const int n = columns(rect.width());
    const double colWidth = std::min(maxWidth_, (rect.width() - (n - 1) * spacing_) / static_cast<double>(n));
    const double used = colWidth * n + (n - 1) * spacing_;
    const double left = rect.x() + (rect.width() - used) / 2;
    int y = rect.y();
    std::vector<QLayoutItem*> visible;
    for (QLayoutItem* item : items_)
        if (!item->isEmpty()) visible.push_back(item);
    for (std::size_t start = 0; start < visible.size(); start += static_cast<std::size_t>(n)) {
        int rowHeight = 0;
        const std::size_t end = std::min(visible.size(), start + static_cast<std::size_t>(n));
        for (std::size_t i = start; i < end; ++i) {
            QLayoutItem* item = visible[i];
            const int h = item->hasHeightForWidth() ? item->heightForWidth(static_cast<int>(colWidth))
                                                    : item->sizeHint().height();
            rowHeight = std::max(rowHeight, h);
        }
        if (apply)
            for (std::size_t i = start; i < end; ++i) {
                const double x = left + static_cast<double>(i - start) * (colWidth + spacing_);
                visible[i]->setGeometry(QRect(static_cast<int>(x), y, static_cast<int>(colWidth), rowHeight));
            }
        y += rowHeight + spacing_;
    }
    if (!visible.empty()) y -= spacing_;
    return y - rect.y();
}

}  // namespace korvista
