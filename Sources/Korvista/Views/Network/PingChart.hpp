#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Korvista/Models/Network/NetworkCardRules.hpp"
#include "Korvista/Views/Components/Components.hpp"

namespace korvista {

// The stored pings of a period: a line per target and a mark for each run that lost packets.
class PingChart final : public QWidget {
    Q_OBJECT
public:
    explicit PingChart(QWidget* parent = nullptr);
    void setSeries(std::vector<PingResult> series, std::optional<std::string> gateway, double from,
                   double to);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::vector<ConnectionQualityRules::ChartLine> lines_;
    std::vector<ConnectionQualityRules::LossMark> marks_;
    double from_ = 0;
    double to_ = 1;
};

}  // namespace korvista
