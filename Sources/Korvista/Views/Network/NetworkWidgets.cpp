/*
 * Builds the small Qt widgets and layouts the network views share, so that margins, fonts and
 * series colours match. The widget builders keep no state and return a new object owned by the
 * parent passed in; the caller still has to place it in a layout.
 */
#include "Korvista/Views/Network/NetworkWidgets.hpp"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/TimeChart.hpp"

namespace korvista::NetworkWidgets {

const ViewPalette& pal() {
    return ViewPalette::current();
}

// Abbreviated date and short time in the user's locale.
std::string shortDateTime(double date) {
    const auto when = dateTimeOf(date);
    return QLocale().toString(when, QLocale::ShortFormat).toStdString();
}

// Returns the widget to place in an outer layout and hands back, through layout, the box to fill.
// The pointer is written unchecked, so it must not be null.
QWidget* row(QWidget* parent, int spacing, QHBoxLayout** layout) {
    auto* w = new QWidget(parent);
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    *layout = l;
    return w;
}

// The widget must not have a layout yet, since Qt refuses to install a second one.
QVBoxLayout* column(QWidget* w, int spacing) {
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    return l;
}

QPushButton* button(const std::string& title, QWidget* parent) {
    auto* b = new QPushButton(QString::fromStdString(title), parent);
    b->setFont(ViewFonts::style(AppFont::Style::callout));
    return b;
}

QLabel* wrapped(const std::string& text, AppFont::Style style, NamedColor color, QWidget* parent) {
    return makeWrappedLabel(text, ViewFonts::style(style), color, parent);
}

// A small busy indicator.
QProgressBar* spinner(QWidget* parent) {
    auto* p = new QProgressBar(parent);
    // Equal bounds of 0 switch a QProgressBar to its busy animation.
    p->setRange(0, 0);
    p->setTextVisible(false);
    p->setFixedSize(48, 8);
    return p;
}

// Colours repeat after four series: index 5 gives 5 % 4 = 1, blue again.
QColor seriesColor(std::size_t index) {
    static const NamedColor colors[] = {NamedColor::teal, NamedColor::blue, NamedColor::purple,
                                        NamedColor::pink};
    return pal().named(colors[index % std::size(colors)]);
}

}  // namespace korvista::NetworkWidgets
