#pragma once

#include <QIcon>
#include <QWidget>

#include "KorvistaCore/Model/SystemSnapshot.hpp"

namespace korvista {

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

}  // namespace korvista
