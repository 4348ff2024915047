#pragma once

#include <QLabel>
#include <QWidget>
#include <functional>
#include <string>

#include "Korvista/Models/App/Appearance.hpp"
#include "Korvista/Models/Components/ViewColors.hpp"

class QFrame;
class QMouseEvent;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace korvista {

struct ViewPalette;

// The small widgets the Storage page's tabs share.
namespace StorageWidgets {

const ViewPalette& pal();
QPushButton* linkButton(const std::string& text, QWidget* parent);
QPushButton* button(const std::string& text, QWidget* parent);
QLabel* wrapped(const std::string& text, AppFont::Style style, NamedColor color, QWidget* parent);
QToolButton* symbolButton(const std::string& symbol, const std::string& tip, QWidget* parent);
// A widget in a column of fixed width, so that the texts beside a list's symbols line up.
QWidget* fixedBox(QWidget* child, int width, QWidget* parent, Qt::Alignment alignment = Qt::AlignCenter);
// A thin line between rows, in the separator colour at `opacity` of its own strength.
QFrame* divider(QWidget* parent, double opacity = 0.4);

// Replaces a tab's or card's body with a new empty one at the end of `column`; its layout has `spacing`.
QVBoxLayout* replaceBody(QWidget*& body, QVBoxLayout* column, QWidget* owner, int spacing);

// An outcome line with a trash symbol on a faint green background.
class ResultBanner final : public QWidget {
public:
    // Green for what was done, red for a refusal.
    ResultBanner(const std::string& text, QWidget* parent, NamedColor tint = NamedColor::green);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    NamedColor tint_;
};

// A wrapped label that asks for the height its lines take at the width it gets: beside a button in a row
// the layout would give it the height of its preferred width, and at a narrower one its lines were cut at
// the top and bottom.
class FittedLabel final : public QLabel {
public:
    FittedLabel(const std::string& text, AppFont::Style style, NamedColor color, QWidget* parent);

protected:
    void resizeEvent(QResizeEvent* e) override;
};

// A label that elides its text in the middle to the width it gets.
class ElidedLabel final : public QLabel {
public:
    ElidedLabel(std::string text, const QFont& font, NamedColor color, QWidget* parent,
                Qt::TextElideMode mode = Qt::ElideMiddle);
    const std::string& fullTextForTests() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void apply();
    std::string full_;
    Qt::TextElideMode mode_;
};

// A row whose whole rectangle takes the click.
class ClickableRow : public QWidget {
public:
    using QWidget::QWidget;
    std::function<void()> onClick;

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
};

}  // namespace StorageWidgets

}  // namespace korvista
