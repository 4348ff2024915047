/*
 * Declares the widget that draws one band's channel bars and answers with a tooltip for the column
 * under the pointer.
 */
#pragma once

#include "Korvista/Models/Network/NetworkCardRules.hpp"
#include "Korvista/Views/Components/Components.hpp"

namespace korvista {

// One band's channels as columns of bars.
class BandChartView final : public QWidget {
    Q_OBJECT
public:
    explicit BandChartView(WiFiScanRules::BandChart chart, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent* e) override;

private:
    // Set once at construction; a new scan needs a new widget.
    WiFiScanRules::BandChart chart_;
};

}  // namespace korvista
