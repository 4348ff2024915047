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
struct ViewContext;

// The Temperatures page: the headline temperatures, the thermal state, the processor's temperature chart,
// every named sensor, the fans and today's spin-ups. It asks the monitor for the full sensor list while it
// is on screen.
class SensorsView final : public QScrollArea {
public:
    SensorsView(const ViewContext& context, QWidget* parent = nullptr);
    ~SensorsView() override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();

    const ViewContext& ctx_;
    AdaptiveGridLayout* grid_;
    Card* chartCard_;
    LiveChart* chart_;
    SensorListCard* list_;
    QVBoxLayout* fans_;
    FanSpinUpsCard* spinUps_;
};

// Registers the page "sensors".
void registerSensorsView(PageRegistry& pages, const ViewContext& context);

}  // namespace korvista
