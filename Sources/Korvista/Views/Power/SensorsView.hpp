#pragma once

#include <QScrollArea>

class QVBoxLayout;

namespace korvista {

class AdaptiveGridLayout;
class Card;
class FanSpinUpsCard;
class LiveChart;
class PageRegistry;
class SensorListCard;
class BackgroundQueue;
class Defaults;
class MonitorReader;
class SamplingControl;
class PipelineServices;

// The Temperatures page: the headline temperatures, the thermal state, the processor's temperature chart,
// every named sensor, the fans and today's spin-ups. It asks the monitor for the full sensor list while it
// is on screen.
class SensorsView final : public QScrollArea {
public:
    SensorsView(PipelineServices& pipeline, MonitorReader& monitor, SamplingControl& sampling,
                Defaults& defaults, BackgroundQueue& background, QWidget* parent = nullptr);
    ~SensorsView() override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();

    MonitorReader& monitor_;
    SamplingControl& sampling_;
    Defaults& defaults_;
    AdaptiveGridLayout* grid_;
    Card* chartCard_;
    LiveChart* chart_;
    SensorListCard* list_;
    QVBoxLayout* fans_;
    FanSpinUpsCard* spinUps_;
};

// Registers the page "sensors".
void registerSensorsView(PageRegistry& pages, PipelineServices& pipeline, MonitorReader& monitor,
                         SamplingControl& sampling, Defaults& defaults, BackgroundQueue& background);

}  // namespace korvista
