#pragma once

#include <QScrollArea>

class QLabel;
class QVBoxLayout;

namespace korvista {

class AppListView;
class Card;
class LiveChart;
class BackgroundQueue;
class Defaults;
class DesktopActions;
class MonitorReader;
class SamplingControl;
class PageRegistry;
class PipelineServices;

// The Battery page: charge and what the power does, where it flows, the adapter, the charging session, the
// battery's health, the power chart, the apps using most energy and the accessories' batteries. It follows
// every sample; blocks come and go with the readings.
class BatteryView final : public QScrollArea {
public:
    BatteryView(PipelineServices& pipeline, DesktopActions& desktop, MonitorReader& monitor,
                SamplingControl& sampling, Defaults& defaults, BackgroundQueue& background,
                QWidget* parent = nullptr);

private:
    void refresh();

    PipelineServices& pipeline_;
    MonitorReader& monitor_;
    SamplingControl& sampling_;
    Defaults& defaults_;
    QVBoxLayout* cards_;
    Card* chartCard_;
    LiveChart* chart_;
    Card* energyCard_;
    AppListView* apps_;
    QLabel* energyNote_ = nullptr;
    QVBoxLayout* accessories_;
    QWidget* empty_;
};

// Registers the page "battery".
void registerBatteryView(PageRegistry& pages, PipelineServices& pipeline, DesktopActions& desktop,
                         MonitorReader& monitor, SamplingControl& sampling, Defaults& defaults,
                         BackgroundQueue& background);

}  // namespace korvista
