#pragma once

#include <QFrame>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <string>

namespace korvista {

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

}  // namespace korvista
