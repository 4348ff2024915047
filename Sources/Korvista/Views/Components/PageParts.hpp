#pragma once

#include <QWidget>
#include <string>

class QScrollArea;
class QVBoxLayout;

namespace korvista {

// The empty state of a page: a large symbol, a title and a description, centred, at least 240 points high.
QWidget* emptyState(const std::string& symbol, const std::string& title, const std::string& description,
                    QWidget* parent);

// A hairline across the width in the separator colour.
QWidget* divider(QWidget* parent, double opacity = 1);

// A page's scrolling column: padded and spaced by the density; the scroll area owns the content.
QVBoxLayout* pageColumn(QScrollArea* page, Qt::ScrollBarPolicy vertical = Qt::ScrollBarAlwaysOn);

}  // namespace korvista
