#pragma once

#include <QLayout>
#include <vector>

namespace korvista {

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

}  // namespace korvista
