/*
 * Builds the labels and buttons that views share, passes reveal and preview requests to the
 * desktop, and empties layouts. Colours are resolved from the current palette when a widget is
 * made, so a widget keeps its colour until it is set again. A desktop request reports back through
 * a callback, and a failure goes either to the caller's handler or to a warning box.
 */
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
#include <QVBoxLayout>
#include <cmath>

#include "Korvista/App/DesktopActions.hpp"
#include "Korvista/Models/Components/CardRules.hpp"
#include "Korvista/Views/Components/IconCache.hpp"

namespace korvista {

namespace {

const ViewPalette& pal() {
    return ViewPalette::current();
}

}  // namespace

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
    // The alpha must survive into the style sheet, hence HexArgb below: 0.4 becomes the leading 66
    // of the colour's name, which plain name() would drop.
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
    // Changes a copy of the label's own palette, so its other colour roles stay as they were.
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    label->setPalette(p);
}

namespace {

// The error of a desktop request that did not show the item: given to `failed`, or else in a warning box.
void tellNotShown(const std::string& title, const std::string& text,
                  const std::function<void(const std::string& title, const std::string& text)>& failed) {
    // A handler replaces the box entirely.
    if (failed) return failed(title, text);
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromStdString(title),
                                QString::fromStdString(text), QMessageBox::Ok, QApplication::activeWindow());
    // The text can contain a file path, whose characters must not be read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once instead of blocking the desktop's callback; the box deletes itself
    // when closed, so nobody else has to keep it.
    box->open();
}

}  // namespace

void revealInFileManager(DesktopActions& desktop, const std::string& path,
                         std::function<void(const std::string& title, const std::string& text)> failed) {
    // The callback holds its own path and handler, so it does not depend on the caller's arguments
    // still existing when the answer comes.
    desktop.reveal(path, [path, failed = std::move(failed)](bool shown) {
        if (!shown)
            tellNotShown(std::string(CardRules::revealFailedTitle), CardRules::revealFailedText(path),
                         failed);
    });
}

void previewFile(DesktopActions& desktop, const std::string& path,
                 std::function<void(const std::string& title, const std::string& text)> failed) {
    desktop.preview(path, [path, failed = std::move(failed)](bool shown) {
        if (!shown)
            tellNotShown(std::string(CardRules::previewFailedTitle), CardRules::previewFailedText(path),
                         failed);
    });
}

void clearLayout(QLayout* layout) {
    if (layout == nullptr) return;
    // takeAt hands over ownership of the item and moves the rest up, so index 0 is right until the
    // layout is empty.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // deleteLater waits for the event loop; hiding first keeps the old widget from showing
            // among its replacements until then.
            w->hide();
            w->deleteLater();
        }
        // For a nested layout, layout() returns the item itself, so its contents are cleared
        // before the delete below frees it.
        if (QLayout* child = item->layout()) clearLayout(child);
        delete item;
    }
}

}  // namespace korvista
