#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Korvista/Models/Storage/ExploreRules.hpp"
#include "Korvista/Models/Storage/TreemapScene.hpp"

namespace korvista {

// The map of a folder: one tile per item, its area by size and its colour by kind, large folders with
// their contents as inner tiles. It paints the scene the Models build and forwards clicks (folders only)
// and context-menu requests (tiles of nodes) by id. Main thread only.
class TreemapView final : public QWidget {
    Q_OBJECT
public:
    explicit TreemapView(QWidget* parent = nullptr);
    void setItems(std::vector<ExploreRules::TreemapItem> items);
    const TreemapScene& scene() const { return scene_; }
    std::optional<int32_t> hovered() const { return hovered_; }

    std::function<void(int32_t id)> onOpen;
    // Asked for the menu of a tile at a global position.
    std::function<void(int32_t id, const QPoint& globalPos)> onMenu;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;
    bool event(QEvent*) override;

private:
    void rebuild();
    // The item under a point and whether it is an inner tile.
    const ExploreRules::TreemapItem* itemAt(const QPointF& point, bool* inner = nullptr) const;

    std::vector<ExploreRules::TreemapItem> items_;
    TreemapScene scene_;
    std::optional<int32_t> hovered_;
};

}  // namespace korvista
