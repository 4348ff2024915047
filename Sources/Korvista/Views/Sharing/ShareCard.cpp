/*
 * Draws a summary of one system snapshot as a fixed-size picture and turns it into a PNG.
 * exportTo() calls pngData(), which makes a temporary card and renders it off screen through
 * paintEvent(), so all the layout is in that one method. The left column is worked out upwards
 * from the bottom edge for its figures, while the app list on the right runs downwards. Copying
 * the dashboard is separate: it takes a picture of the open main window and does not use the card.
 */
#include "Korvista/Views/Sharing/ShareCard.hpp"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDateTime>
#include <QFile>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "Korvista/App/UserFolders.hpp"
#include "Korvista/Models/Sharing/ShareCardRules.hpp"
#include "Korvista/Views/Components/IconCache.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Sampling/SystemSampler.hpp"
#include "KorvistaCore/Sharing/MacModel.hpp"
#include "Platform/Base/Files.hpp"

namespace korvista {
namespace {

namespace R = ShareCardRules;
using W = AppFont::Weight;
using D = AppFont::Design;

// The sizes belong to a card of fixed dimensions, so every font is made with the same constant
// 1.0. A weight or design left out is passed on as unset.
QFont cardFont(double size, std::optional<W> weight = std::nullopt, std::optional<D> design = std::nullopt,
               bool digits = false) {
    AppFont f;
    f.size = size;
    f.weight = weight;
    f.design = design;
    f.monospacedDigit = digits;
    return ViewFonts::font(f, 1.0);
}

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

ShareCard::ShareCard(SystemSnapshot snapshot, bool dark, std::string model, std::string chip, QWidget* parent)
    : QWidget(parent),
      snapshot_(std::move(snapshot)),
      dark_(dark),
      model_(std::move(model)),
      chip_(std::move(chip)) {
    // The layout in paintEvent() is built on these dimensions, so the card must not be resized.
    setFixedSize(static_cast<int>(R::width), static_cast<int>(R::height));
}

void ShareCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QColor primary = dark_ ? QColor(255, 255, 255) : QColor(0, 0, 0);
    QColor secondary = primary;
    // The quieter colour is the main one made partly transparent, so it suits both the dark and
    // the light background.
    secondary.setAlphaF(dark_ ? 0.6 : 0.55);
    p.fillRect(rect(), QColor::fromRgbF(dark_ ? 0.09f : 0.97f, dark_ ? 0.09f : 0.97f, dark_ ? 0.09f : 0.97f));

    // Draws at a baseline, not at a top edge: callers add the font's ascent to a top or take its
    // descent from a bottom. Returns the width of the text, so the next piece can be placed beside
    // it.
    const auto text = [&](const QString& s, const QFont& font, const QColor& color, double x,
                          double baseline) {
        p.setFont(font);
        p.setPen(color);
        p.drawText(QPointF(x, baseline), s);
        return QFontMetricsF(font).horizontalAdvance(s);
    };
    constexpr double inset = 56, gap = 56, leftWidth = 560;
    const double top = inset, bottom = R::height - inset;

    // Left column: the name and model at the top, the memory and figures at the bottom.
    const QFont brand = cardFont(26, W::bold, D::rounded);
    text(QStringLiteral("Korvista"), brand, secondary, inset, top + QFontMetricsF(brand).ascent());
    const QFont modelFont = cardFont(24, W::medium);
    text(q(R::modelLine(model_, chip_)), modelFont, primary, inset,
         top + QFontMetricsF(brand).height() + 18 + QFontMetricsF(modelFont).ascent());

    const QFont labelFont = cardFont(18), valueFont = cardFont(34, W::semibold, D::rounded, true);
    // Leaves room for the descent, so the figures end exactly at the bottom margin.
    const double figuresBaseline = bottom - QFontMetricsF(valueFont).descent();
    double x = inset;
    // Each figure takes the wider of its label and value plus 34: with a label 90 wide and a value
    // 60 wide, the next one starts 124 further right.
    for (const auto& [label, value] : R::figures(snapshot_)) {
        const double lw = text(q(label), labelFont, secondary, x,
                               figuresBaseline - QFontMetricsF(valueFont).height() - 4 + 0);
        const double vw = text(q(value), valueFont, primary, x, figuresBaseline);
        x += std::max(lw, vw) + 34;
    }
    const QFont big = cardFont(120, W::bold, D::rounded, true), unit = cardFont(30, W::medium, D::rounded);
    // Climbs from the figures past a value line, a gap of 4, a label line and a gap of 18. A
    // change to either of those fonts moves the large number with it.
    const double bigBaseline = figuresBaseline - QFontMetricsF(valueFont).height() - 4 -
                               QFontMetricsF(labelFont).height() - 18 - QFontMetricsF(big).descent();
    const auto [number, rest] = R::memoryInUse(snapshot_.memory);
    const double nw = text(q(number), big, primary, inset, bigBaseline);
    text(q(rest), unit, secondary, inset + nw + 8, bigBaseline);
    const QFont heading = cardFont(24);
    text(QStringLiteral("Memory in use"), heading, secondary, inset,
         bigBaseline - QFontMetricsF(big).ascent() - 18 - QFontMetricsF(heading).descent());

    // Right column: the apps using the most memory, from the top.
    const double rx = inset + leftWidth + gap, rw = R::width - inset - rx;
    const QFont title = cardFont(22, W::semibold);
    double y = top;
    text(QStringLiteral("Using the most memory"), title, secondary, rx, y + QFontMetricsF(title).ascent());
    y += QFontMetricsF(title).height() + 22;
    const auto apps = R::apps(snapshot_);
    const QFont nameFont = cardFont(22, W::medium), memFont = cardFont(22, std::nullopt, std::nullopt, true);
    for (const auto& app : apps) {
        // A row holds the name line, a gap of 6 and a bar of 8, but is never lower than the icon's
        // 40. A name line of 24 needs 38, so the row is 40 and the text starts 1 below its top.
        const double rowHeight = std::max(40.0, QFontMetricsF(nameFont).height() + 6 + 8);
        const double iconY = y + (rowHeight - 40) / 2;
        // Follows the card's look, not the desktop's: a tool's symbol in the card's own text colour.
        IconCache::icon(app, primary).paint(&p, QRect(static_cast<int>(rx), static_cast<int>(iconY), 40, 40));
        const double cx = rx + 40 + 14, cw = rw - 40 - 14;
        const double textTop = y + (rowHeight - (QFontMetricsF(nameFont).height() + 6 + 8)) / 2;
        const QString memory = q(Format::memory(app.memory));
        // Measured before the name is drawn, because the memory figure is shown in full and the
        // name gets what is left. With 418 for the text and a figure 80 wide, the name is cut at
        // 326.
        const double mw = QFontMetricsF(memFont).horizontalAdvance(memory);
        p.setFont(nameFont);
        p.setPen(primary);
        const QString name = QFontMetricsF(nameFont).elidedText(q(app.name), Qt::ElideRight, cw - mw - 12);
        p.drawText(QPointF(cx, textTop + QFontMetricsF(nameFont).ascent()), name);
        // Uses the name font's ascent, so both texts stand on one baseline.
        text(memory, memFont, primary, cx + cw - mw, textTop + QFontMetricsF(nameFont).ascent());
        const double barY = textTop + QFontMetricsF(nameFont).height() + 6;
        // The width depends on the whole list as well as on this app, so pass the same list for
        // every row.
        const double bw = R::barWidth(cw, app.memory, apps);
        QLinearGradient purple(QPointF(cx, barY), QPointF(cx, barY + 8));
        purple.setColorAt(0, QColor(191, 90, 242));
        purple.setColorAt(1, QColor(155, 60, 210));
        QPainterPath capsule;
        // A radius of half the height gives the bar round ends.
        capsule.addRoundedRect(QRectF(cx, barY, bw, 8), 4, 4);
        p.fillPath(capsule, purple);
        y += rowHeight + 22;
    }
}

QByteArray ShareCard::pngData(const SystemSnapshot& snapshot, bool dark) {
    // Never shown: render() below calls paintEvent() on a hidden widget as well. Like any widget,
    // it needs the application object and the main thread.
    ShareCard card(snapshot, dark, macModel(), SystemSampler::chipName());
    // The format has no alpha channel, which makes the picture opaque.
    QImage image(static_cast<int>(R::width * 2), static_cast<int>(R::height * 2), QImage::Format_RGB888);
    // Lets the card paint in its own units while the image has twice as many pixels each way, 2400
    // by 1260. Without it the card would fill only a quarter of the picture.
    image.setDevicePixelRatio(2);
    // A new QImage starts with undefined pixels.
    image.fill(Qt::black);
    card.render(&image);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // An empty result is the sign of failure that exportTo() checks for.
    if (!image.save(&buffer, "PNG")) return {};
    return png;
}

bool ShareCard::exportTo(const SystemSnapshot& snapshot, bool dark, const std::string& path) {
    const QByteArray png = pngData(snapshot, dark);
    if (png.isEmpty()) return false;
    // Replaced whole, so a failed save leaves no half picture; readable by others like any saved document.
    return platform::writeFileAtomically(
        path, std::string_view(png.constData(), static_cast<std::size_t>(png.size())), 0644);
}

std::string ShareCard::suggestedPath(double now, bool dark) {
    return UserFolders::downloads() + "/" + R::fileName(now, dark);
}

// Uses the first top-level window whose title matches exactly, so this depends on the main window
// keeping that title. The picture is taken before the clipboard is cleared, so a failed one leaves
// the clipboard as it was.
void ShareCard::copyDashboard() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->windowTitle() != QStringLiteral("Korvista")) continue;
        const QPixmap picture = window->grab();
        if (picture.isNull()) return;
        QApplication::clipboard()->clear();
        QApplication::clipboard()->setImage(picture.toImage());
        return;
    }
}

}  // namespace korvista
