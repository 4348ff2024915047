#pragma once

#include <functional>
#include <vector>

#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/Sampling/DeviceBatterySampler.hpp"
#include "KorvistaCore/Services/PipelineOutputs.hpp"

namespace korvista {

class AlertService;

// The minute's slow data: the accessory batteries and the totals since local midnight and of the last seven
// days, read in the background and published back on the pipeline's queue, where accessories that run low
// raise their alerts.
class SlowDataService {
public:
    SlowDataService(const PipelineContext& context, HistoryStore& history,
                    std::function<std::vector<DeviceBattery>()> accessories, AlertService& alerts);

    // Starts the reads; `startOfToday` is local midnight.
    void refresh(double startOfToday);

    const std::vector<DeviceBattery>& accessories() const { return accessories_; }
    const HistoryStore::Totals& today() const { return today_; }
    const HistoryStore::Totals& week() const { return week_; }

private:
    const PipelineContext& ctx_;
    HistoryStore& history_;
    std::function<std::vector<DeviceBattery>()> readAccessories_;
    AlertService& alerts_;
    std::vector<DeviceBattery> accessories_;
    HistoryStore::Totals today_;
    HistoryStore::Totals week_;
};

}  // namespace korvista
