/*
 * Arranges items in a centred grid whose column count follows the width. Measuring and placing
 * share arrange, so the height reported for a width is the height the rows take up. The layout
 * owns the items in its list.
 */
#include "Korvista/Views/Components/AdaptiveGridLayout.hpp"

#include <algorithm>
#include <cmath>

namespace korvista {

AdaptiveGridLayout::AdaptiveGridLayout(double minWidth, double maxWidth, int spacing, QWidget* parent)
    : QLayout(parent), minWidth_(minWidth), maxWidth_(maxWidth), spacing_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

// Items removed through takeAt are no longer listed and belong to whoever took them.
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
    // The last column has no gap after it, so one gap is added to the width: with a minimum of 200
    // and a spacing of 10, 640 gives 650 / 210, so 3 columns.
    const int n = static_cast<int>(std::floor((width + spacing_) / (minWidth_ + spacing_)));
    return std::max(1, n);
}

QSize AdaptiveGridLayout::sizeHint() const {
    const int w = static_cast<int>(minWidth_ * 2 + spacing_);
    return {w, heightForWidth(w)};
}

// The height is left at 0 because the real one depends on the width.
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
    // Three columns in 640 with a spacing of 10 could be 206.7 wide; a maximum of 180 makes them
    // use 560, and the grid starts 40 from the left.
    const double colWidth = std::min(maxWidth_, (rect.width() - (n - 1) * spacing_) / static_cast<double>(n));
    const double used = colWidth * n + (n - 1) * spacing_;
    const double left = rect.x() + (rect.width() - used) / 2;
    int y = rect.y();
    std::vector<QLayoutItem*> visible;
    // Items of hidden widgets count as empty and leave no hole.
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
    // Takes back the gap added after the last row.
    if (!visible.empty()) y -= spacing_;
    return y - rect.y();
}

}  // namespace korvista
