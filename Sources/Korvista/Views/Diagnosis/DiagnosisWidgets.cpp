#include "Korvista/Views/Diagnosis/DiagnosisWidgets.hpp"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>

#include "Korvista/Views/Components/Components.hpp"

namespace korvista::DiagnosisWidgets {

QWidget* symbolLabel(const std::string& symbol, const std::string& text, const QFont& font, NamedColor color,
                     QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* h = new QHBoxLayout(holder);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    // One text line high and aligned to the top, so it stays beside the first line when the text
    // wraps.
    h->addWidget(new SymbolView(symbol, color, QFontMetrics(font).height(), holder), 0, Qt::AlignTop);
    h->addWidget(makeWrappedLabel(text, font, color, holder), 1);
    return holder;
}

QWidget* iconOrSymbol(const QIcon& icon, const std::string& symbol, int size, QWidget* parent) {
    // The same size either way, so rows with and without an icon line up.
    if (icon.isNull()) return new SymbolView(symbol, NamedColor::secondary, size, parent);
    auto* label = new QLabel(parent);
    label->setPixmap(icon.pixmap(size, size));
    label->setFixedSize(size, size);
    return label;
}

}  // namespace korvista::DiagnosisWidgets
