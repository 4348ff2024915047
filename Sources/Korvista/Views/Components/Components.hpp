#pragma once

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Korvista/Models/Components/ViewColors.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"

class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace korvista {

// A label for text of the program or of the outside world: always plain text, in a font and named colour.
QLabel* makeLabel(const std::string& text, const QFont& font, NamedColor color = NamedColor::primary,
                  QWidget* parent = nullptr);
void setLabelColor(QLabel* label, const QColor& color);
// The same, wrapping onto as many lines as it needs.
QLabel* makeWrappedLabel(const std::string& text, const QFont& font, NamedColor color = NamedColor::primary,
                         QWidget* parent = nullptr);
// A borderless button in the link colour.
QPushButton* makeLinkButton(const std::string& text, const QFont& font, QWidget* parent = nullptr);
// The prominent button of a page's main action: filled with the colour, its symbol and text in white.
QPushButton* makeProminentButton(const std::string& text, const std::string& symbol, NamedColor tint,
                                 QWidget* parent = nullptr);

// A symbol drawn in a colour.
class SymbolView final : public QWidget {
    Q_OBJECT
public:
    SymbolView(std::string symbol, NamedColor tint, int size, QWidget* parent = nullptr);
    void setSymbol(std::string symbol);
    void setTint(NamedColor tint);
    void setRotation(double degrees);
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::string symbol_;
    NamedColor tint_;
    int size_;
    double rotation_ = 0;
};

// The frame of every card: rounded background, hairline border, its members stacked with density spacing.
class Card : public QFrame {
    Q_OBJECT
public:
    explicit Card(QWidget* parent = nullptr);
    QVBoxLayout* body() const { return body_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QVBoxLayout* body_;
};

// The help button of a card: shows its text in a small popup on click, or after the pointer rests on it.
class InfoButton final : public QWidget {
    Q_OBJECT
public:
    explicit InfoButton(std::string text, QWidget* parent = nullptr);
    bool isShown() const { return popup_ != nullptr && popup_->isVisible(); }
    const std::string& text() const { return text_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    void setShown(bool shown);
    std::string text_;
    bool hovering_ = false;
    QTimer hoverTimer_;
    QPointer<QFrame> popup_;
};

// The title row of a card: symbol, title, help button, and a small trailing text.
class CardHeader final : public QWidget {
    Q_OBJECT
public:
    CardHeader(const std::string& title, const std::string& symbol, NamedColor tint,
               const std::optional<std::string>& trailing = std::nullopt,
               const std::optional<std::string>& info = std::nullopt, QWidget* parent = nullptr);
    void setTitle(const std::string& title);
    void setSymbol(const std::string& symbol);
    void setTint(NamedColor tint);
    void setTrailing(const std::optional<std::string>& trailing);
    InfoButton* infoButton() const { return info_; }
    QString titleText() const;

private:
    SymbolView* symbol_;
    QLabel* title_;
    QColor titleColor_;
    InfoButton* info_ = nullptr;
    QLabel* trailing_;
};

// A filled circle of one colour, `diameter` pixels across.
class ColorDot final : public QWidget {
public:
    ColorDot(QColor color, int diameter, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor color_;
};

// A label at the left and a value at the right, with an optional colour dot.
class StatLine final : public QWidget {
    Q_OBJECT
public:
    StatLine(const std::string& label, const std::string& value,
             std::optional<NamedColor> tint = std::nullopt, QWidget* parent = nullptr);
    void setValue(const std::string& value);
    void setLabel(const std::string& label);
    QString valueText() const;
    QString labelText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    // The labels are placed here rather than by a layout: a figure that changes every sample then moves
    // its own label instead of laying out the whole page again.
    void place();
    void texts(const std::function<void()>& change);

    ColorDot* dot_ = nullptr;
    QLabel* label_;
    QLabel* value_;
};

// A thin bar filled to a fraction.
class UsageBar final : public QWidget {
    Q_OBJECT
public:
    UsageBar(double fraction, NamedColor tint, QWidget* parent = nullptr);
    void setFraction(double fraction);
    double fraction() const { return fraction_; }
    QSize sizeHint() const override { return {90, 5}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double fraction_;
    NamedColor tint_;
};

// A large figure with its unit set smaller.
class BigNumber final : public QWidget {
    Q_OBJECT
public:
    BigNumber(const std::string& text, double size, QWidget* parent = nullptr);
    void setText(const std::string& text);
    const std::string& text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::string text_;
    double size_;
};

// A small coloured capsule with a text: the "Paused" tag and the memory-pressure badge.
class CapsuleTag : public QWidget {
    Q_OBJECT
public:
    CapsuleTag(std::string text, NamedColor color, const QFont& font, int padX, int padY,
               QWidget* parent = nullptr);
    void setText(std::string text, NamedColor color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::string text_;
    NamedColor color_;
    QFont font_;
    int padX_;
    int padY_;
};

class PausedTag final : public CapsuleTag {
    Q_OBJECT
public:
    explicit PausedTag(QWidget* parent = nullptr);
};

class PressureBadge final : public CapsuleTag {
    Q_OBJECT
public:
    explicit PressureBadge(MemoryPressure pressure, QWidget* parent = nullptr);
    void setPressure(MemoryPressure pressure);
};

// The icon of an app group at a square size.
class AppIconView final : public QWidget {
    Q_OBJECT
public:
    AppIconView(const AppGroup& app, int size, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QIcon icon_;
    int size_;
};

// Columns of equal width between a minimum and a maximum, as many as fit; items fill rows from the left,
// each row as tall as its tallest item.
class AdaptiveGridLayout final : public QLayout {
public:
    AdaptiveGridLayout(double minWidth, double maxWidth, int spacing, QWidget* parent = nullptr);
    ~AdaptiveGridLayout() override;
    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    int columns(int width) const;

private:
    int arrange(const QRect& rect, bool apply) const;
    std::vector<QLayoutItem*> items_;
    double minWidth_;
    double maxWidth_;
    int spacing_;
};

// Shows the item selected in the desktop's file manager (org.freedesktop.FileManager1). When none answers,
// `failed` gets the error's text, or without one a warning box shows it.
void revealInFileManager(const std::string& path,
                         std::function<void(const std::string& title, const std::string& text)> failed = {});

// Removes and deletes every item and widget of a layout.
void clearLayout(QLayout* layout);

}  // namespace korvista
