/*
 * Paints a folder's treemap and turns mouse input over it into callbacks. The items are kept so
 * that the scene can be laid out again at each change of size. Painting and hit testing read the
 * same scene, so what is found under the pointer is what was drawn there. A paint goes from an
 * outer tile to its inner tiles and then to the outer label, and carries the blended shades
 * inwards to choose label colours. The hover is kept as an item id, not a pointer, because a
 * rebuild replaces the scene.
 */
#include "Korvista/Views/Storage/TreemapView.hpp"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include "Korvista/Models/Storage/ExploreRules.hpp"
#include "Korvista/Models/Storage/FileKindStyle.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "KorvistaCore/Format/Format.hpp"

namespace korvista {

namespace {

using St = AppFont::Style;
using W = AppFont::Weight;

QRectF rectOf(const Treemap::Rect& r) {
    return {r.x, r.y, r.width, r.height};
}

using Rgb = TreemapScene::Rgb;

Rgb rgb(const QColor& c) {
    return {c.redF(), c.greenF(), c.blueF()};
}

QColor qcolor(const Rgb& c, double opacity = 1) {
    QColor out = QColor::fromRgbF(static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b));
    out.setAlphaF(static_cast<float>(opacity));
    return out;
}

// A tile's gradient: the kind's colour, a little lighter at the top.
std::pair<QColor, QColor> gradientEnds(FileKind kind) {
    const QColor c = ViewPalette::current().named(FileKindStyle::color(kind));
    return {c.lighter(112), c};
}

// The shades a tile shows once laid over what lies under it.
std::vector<Rgb> shadesOf(FileKind kind, double opacity, const std::vector<Rgb>& under) {
    const auto [top, bottom] = gradientEnds(kind);
    std::vector<Rgb> out;
    // Each shade below gives two, for the top and the bottom of the gradient: one ground colour
    // makes 2 shades for an outer tile and 4 for an inner tile on it.
    for (const auto& u : under)
        for (const QColor& c : {top, bottom}) out.push_back(TreemapScene::over(rgb(c), opacity, u));
    return out;
}

void fillTile(QPainter& p, const QRectF& r, double radius, FileKind kind, double opacity) {
    auto [top, c] = gradientEnds(kind);
    QLinearGradient g(0, r.top(), 0, r.bottom());
    // The opacity goes into the two colour stops and not onto the painter, so nothing has to be
    // set back before the next tile or label.
    top.setAlphaF(static_cast<float>(opacity));
    c.setAlphaF(static_cast<float>(opacity));
    g.setColorAt(0, top);
    g.setColorAt(1, c);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(r, radius, radius);
}

// Name over size in the label colour that reads on the tile's shades (white with a faint shadow on dark
// tiles, near-black on light ones), cut to the room there is.
void drawLabel(QPainter& p, const QRectF& room, const ExploreRules::TreemapItem& item, bool compact,
               const std::vector<Rgb>& shades) {
    const Rgb ink = TreemapScene::labelColor(shades);
    const bool light = ink == TreemapScene::lightLabel;
    const QFont nameFont = ViewFonts::style(St::caption, W::semibold);
    const QFont sizeFont = ViewFonts::style(St::caption2, std::nullopt, true);
    const QFontMetricsF nm(nameFont);
    const QFontMetricsF sm(sizeFont);
    const QString name = nm.elidedText(plain(item.name), Qt::ElideMiddle, room.width());
    const QString size =
        sm.elidedText(QString::fromStdString(Format::storage(item.bytes)), Qt::ElideRight, room.width());
    const auto text = [&](const QFont& font, const QPointF& at, const QString& s, double opacity) {
        p.setFont(font);
        // The shadow is the same text half a pixel lower, drawn first so that the label covers it.
        if (light) {
            p.setPen(QColor(0, 0, 0, static_cast<int>(255 * 0.35)));
            p.drawText(at + QPointF(0, 0.5), s);
        }
        p.setPen(qcolor(ink, opacity));
        p.drawText(at, s);
    };
    p.save();
    // Elision limits only the width; the clip also cuts a line that is too tall for the room. It
    // replaces the painter's rounded clip until the restore below.
    p.setClipRect(room);
    // drawText takes the baseline, so the first line starts one ascent below the top of the room.
    double y = room.top() + nm.ascent();
    text(nameFont, {room.left(), y}, name, 1.0);
    y += nm.descent() + sm.ascent();
    text(sizeFont, {room.left(), y}, size, compact ? 0.85 : 0.9);
    p.restore();
}

}  // namespace

TreemapView::TreemapView(QWidget* parent) : QWidget(parent) {
    // Without tracking, Qt sends moves only while a button is held, and the hover would not follow
    // the pointer.
    setMouseTracking(true);
}

void TreemapView::setItems(std::vector<ExploreRules::TreemapItem> items) {
    items_ = std::move(items);
    rebuild();
}

void TreemapView::rebuild() {
    scene_ = TreemapScene::build(items_, width(), height());
    update();
}

void TreemapView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    rebuild();
}

void TreemapView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 8, 8);
    p.setClipPath(clip);
    // The map lies on its card.
    const std::vector<Rgb> ground{rgb(ViewPalette::current().card)};
    for (const auto& tile : scene_.tiles) {
        const QRectF r = rectOf(tile.rect);
        const double opacity = TreemapScene::tileOpacity(tile, hovered_);
        fillTile(p, r, 4, tile.item.kind, opacity);
        // Blended at the opacity just painted, so the label colours follow a change of hover too.
        const auto shades = shadesOf(tile.item.kind, opacity, ground);
        for (const auto& inner : tile.inner) {
            const QRectF q = rectOf(inner.rect);
            const double innerOpacity = TreemapScene::innerOpacity(inner, hovered_);
            fillTile(p, q, 3, inner.item.kind, innerOpacity);
            if (inner.hasLabel)
                drawLabel(p, q.adjusted(4, 4, -4, -4), inner.item, true,
                          shadesOf(inner.item.kind, innerOpacity, shades));
        }
        // Drawn after the inner tiles so that none of them covers it.
        if (tile.hasLabel) drawLabel(p, r.adjusted(6, 4, -6, -4), tile.item, tile.compactLabel, shades);
    }
}

// The pointer leads into scene_ and holds only until the next rebuild.
const ExploreRules::TreemapItem* TreemapView::itemAt(const QPointF& point, bool* inner) const {
    const auto* item = scene_.itemAt(point.x(), point.y());
    if (inner != nullptr) {
        *inner = false;
        // The scene returns only the item, so its address is compared with those of the outer
        // tiles: no match means an inner tile. With nothing under the point, inner stays false.
        for (const auto& tile : scene_.tiles)
            if (item == &tile.item) return item;
        *inner = item != nullptr;
    }
    return item;
}

void TreemapView::mouseMoveEvent(QMouseEvent* e) {
    const auto* item = itemAt(e->position());
    const std::optional<int32_t> id = item ? std::optional(item->id) : std::nullopt;
    // Moves within one tile keep the same id and cost no repaint.
    if (id != hovered_) {
        hovered_ = id;
        update();
    }
}

void TreemapView::leaveEvent(QEvent* e) {
    QWidget::leaveEvent(e);
    if (hovered_) {
        hovered_.reset();
        update();
    }
}

void TreemapView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const auto* item = itemAt(e->position());
    // The id is passed by value and the item is not read afterwards, so a handler may call
    // setItems.
    if (item != nullptr && TreemapScene::opensOnClick(*item) && onOpen) onOpen(item->id);
}

void TreemapView::contextMenuEvent(QContextMenuEvent* e) {
    bool inner = false;
    const auto* item = itemAt(e->pos(), &inner);
    // A tile that stands for no node has no menu; inner tiles are always nodes.
    if (item == nullptr || (!inner && item->id < 0) || !onMenu) return;
    onMenu(item->id, e->globalPos());
}

bool TreemapView::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        if (const auto* item = itemAt(help->pos()))
            QToolTip::showText(help->globalPos(), escapedToolTip(ExploreRules::tooltip(*item)), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(e);
}

}  // namespace korvista
