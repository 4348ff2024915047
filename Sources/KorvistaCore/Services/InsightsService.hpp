#pragma once

#include <map>
#include <string>
#include <vector>

#include "KorvistaCore/History/Anomaly.hpp"
#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/History/LeakForecast.hpp"
#include "KorvistaCore/Model/LiveHistory.hpp"
#include "KorvistaCore/Services/PipelineOutputs.hpp"

namespace korvista {

class AlertService;

// Insights: apps that use far more than their baseline of the last seven days, and apps whose memory grows
// towards a leak. Each snapshot feeds the apps' recent processor series (as the live series keep them); once
// a minute the anomalies and the forecasts are worked out, published when they changed, and notified at most
// every three hours each while alerts are on. The baselines are read in the background every half hour.
class InsightsService {
public:
    InsightsService(const PipelineContext& context, HistoryStore& history, AlertService& alerts);

    // The apps' processor values of one snapshot.
    void observe(const SystemSnapshot& snapshot);
    // The minute's work over the latest snapshot; `startOfToday` is local midnight.
    void refresh(const SystemSnapshot& latest, double startOfToday);
    // With insights switched off: no anomalies and no forecasts.
    void clear();

    const std::vector<Anomaly>& anomalies() const { return anomalies_; }
    const std::map<std::string, LeakForecast>& leaks() const { return leaks_; }

private:
    void publishAnomalies(std::vector<Anomaly> found);
    void publishLeaks(std::map<std::string, LeakForecast> forecasts);
    void saveNotified();

    const PipelineContext& ctx_;
    HistoryStore& history_;
    AlertService& alerts_;
    std::map<std::string, Series> appCPU_;  // by app group id
    std::vector<Anomaly> anomalies_;
    std::map<std::string, LeakForecast> leaks_;
    std::map<std::string, HistoryStore::Baseline> baselines_;
    double baselinesLoadedAt_ = 0;            // the distant past
    std::map<std::string, double> notified_;  // last notification by anomaly id, seconds since 1970
};

}  // namespace korvista
