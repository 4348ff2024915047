/*
 * Builds the pieces that sheets put together: a frame with a heading, a button row, a busy bar and
 * an error line. A caller makes the frame first, then adds its own widgets to the returned column,
 * with the button row last. The busy bar and the error line stay hidden until the caller shows
 * them.
 */
#include "Korvista/Views/Sharing/OtherMacsWidgets.hpp"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "Korvista/Views/Components/Components.hpp"

namespace korvista::OtherMacsWidgets {

namespace {

using St = AppFont::Style;
using W = AppFont::Weight;

}  // namespace

QWidget* spinner(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    // An empty range makes the bar move without showing a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(36, 8);
    bar->hide();
    return bar;
}

QVBoxLayout* sheetFrame(QDialog* sheet, int width, const std::string& title) {
    sheet->setModal(true);
    sheet->setFixedWidth(width);
    sheet->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    // The sheet keeps to its layout's size hint, so it grows and shrinks as the error line shows
    // and hides.
    column->setSizeConstraint(QLayout::SetFixedSize);
    auto* heading =
        makeWrappedLabel(title, ViewFonts::style(St::title3, W::semibold), NamedColor::primary, sheet);
    // Takes off the margins of 20 on both sides: a width of 420 leaves 380.
    heading->setFixedWidth(width - 40);
    column->addWidget(heading);
    return column;
}

QHBoxLayout* buttonRow(QDialog* sheet, QWidget* busy) {
    auto* buttons = new QHBoxLayout;
    if (busy) buttons->addWidget(busy);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), sheet);
    // Without this, Return would press Cancel whenever it has the focus.
    cancel->setAutoDefault(false);
    QObject::connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    buttons->addWidget(cancel);
    return buttons;
}

QLabel* errorLabel(QWidget* parent, int width) {
    auto* label = makeWrappedLabel("", ViewFonts::style(St::callout), NamedColor::red, parent);
    label->setFixedWidth(width - 40);
    label->hide();
    return label;
}

}  // namespace korvista::OtherMacsWidgets
