/*
 * Builds the pieces pages share: an empty state, a separator line and a scrolling column. They are
 * plain widgets tied to Qt's parent ownership, and they read scale and colours once, when made, so
 * a later change of either does not reach them.
 */
#include "Korvista/Views/Components/PageParts.hpp"

#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Korvista/Views/Components/Components.hpp"

namespace korvista {

using St = AppFont::Style;
using W = AppFont::Weight;

QWidget* emptyState(const std::string& symbol, const std::string& title, const std::string& description,
                    QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setMinimumHeight(ViewScale::di(240));
    auto* v = new QVBoxLayout(box);
    // Equal stretches here and at the end keep the group in the vertical middle.
    v->addStretch(1);
    v->addWidget(new SymbolView(symbol, NamedColor::secondary, 40, box), 0, Qt::AlignHCenter);
    v->addWidget(makeLabel(title, ViewFonts::style(St::title2, W::semibold), NamedColor::primary, box), 0,
                 Qt::AlignHCenter);
    auto* d = makeLabel(description, ViewFonts::style(St::body), NamedColor::secondary, box);
    d->setWordWrap(true);
    d->setAlignment(Qt::AlignHCenter);
    // Added without an alignment, so the label takes the full width and wraps there; the text
    // centres itself within it.
    v->addWidget(d);
    v->addStretch(1);
    return box;
}

QWidget* divider(QWidget* parent, double opacity) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    QColor c = ViewPalette::current().separator;
    // The opacity multiplies the colour's own alpha: 0.2 at opacity 0.5 becomes 0.1.
    c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
    line->setStyleSheet(QStringLiteral("background: rgba(%1,%2,%3,%4);")
                            .arg(c.red())
                            .arg(c.green())
                            .arg(c.blue())
                            .arg(c.alphaF()));
    return line;
}

QVBoxLayout* pageColumn(QScrollArea* page, Qt::ScrollBarPolicy vertical) {
    // The content follows the viewport's width, so the column's items stretch with the page.
    page->setWidgetResizable(true);
    page->setFrameShape(QFrame::NoFrame);
    page->setVerticalScrollBarPolicy(vertical);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    const int pad = ViewScale::di(20);
    column->setContentsMargins(pad, pad, pad, pad);
    column->setSpacing(ViewScale::di(16));
    // Set after the layout is in place, as QScrollArea requires for the content to show. It takes
    // ownership of the content and deletes a widget set earlier.
    page->setWidget(content);
    return column;
}

}  // namespace korvista
