#pragma once

#include <QScrollArea>
#include <vector>

#include "Korvista/Models/Overview/OverviewRules.hpp"

class QVBoxLayout;

namespace korvista {

class AdaptiveGridLayout;
class AppListView;
class Card;
class CardHeader;
class OverviewTile;
class BackgroundQueue;
class Defaults;
class DesktopActions;
class MonitorReader;
class PageRegistry;
class PipelineServices;

// The overview page: a tile per resource with a big figure, a ten-minute curve and three figures; then the
// apps that behave unusually and the busiest apps. A click on a tile opens that resource's page.
class OverviewView final : public QScrollArea {
    Q_OBJECT
public:
    OverviewView(PipelineServices& pipeline, DesktopActions& desktop, MonitorReader& monitor,
                 Defaults& defaults, const PageRegistry& pages, BackgroundQueue& background,
                 QWidget* parent = nullptr);
    // Reads the monitor, the services object and the settings again.
    void refresh();

signals:
    void pageRequested(const QString& key);

private:
    PipelineServices& pipeline_;
    MonitorReader& monitor_;
    Defaults& defaults_;
    QVBoxLayout* column_;
    QWidget* grid_;
    AdaptiveGridLayout* gridLayout_;
    std::vector<OverviewTile*> tiles_;
    Card* insights_ = nullptr;
    Card* busiest_ = nullptr;
    CardHeader* busiestHeader_ = nullptr;
    AppListView* busiestList_ = nullptr;
    std::string insightsShape_;
};

}  // namespace korvista
