/*
 * Declares the card for ping results and the pinged host, which rebuilds its content from the
 * fields below.
 */
#pragma once

#include <QCheckBox>
#include <cstdint>
#include <string>
#include <vector>

#include "Korvista/Models/Network/NetworkCardRules.hpp"
#include "Korvista/Views/Components/Components.hpp"

namespace korvista {

class BackgroundQueue;
class Defaults;
class PipelineServices;

class ConnectionQualityCard final : public Card {
    Q_OBJECT
public:
    ConnectionQualityCard(PipelineServices& pipeline, Defaults& defaults, BackgroundQueue& background,
                          QWidget* parent = nullptr);
    void saveTarget();

private:
    void rebuild();
    void reloadSeries();
    PipelineServices& pipeline_;
    Defaults& defaults_;
    BackgroundQueue& background_;
    QCheckBox* measure_;
    QWidget* content_;
    // The host field's text, saved or not.
    std::string draft_;
    std::vector<PingResult> series_;
    // Number of the newest history read; an answer carrying a lower one is dropped.
    std::uint64_t seriesReads_ = 0;
    // Length of the charted range, in hours.
    double hours_ = ConnectionQualityRules::defaultHours;
};

}  // namespace korvista
