/*
 * Reads accessory batteries and history totals on the background queue, then stores and publishes
 * them on the pipeline's queue. The members are written only there, so they need no lock. Both
 * jobs hold a plain `this`, so the owner must let them finish before destroying the service.
 */
#include "KorvistaCore/Services/SlowDataService.hpp"

#include "KorvistaCore/Services/AlertService.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/TaskQueue.hpp"
#include "KorvistaCore/Util/ThreadChecks.hpp"

namespace korvista {

namespace {
constexpr double kWeekSeconds = 604'800;
}

SlowDataService::SlowDataService(const PipelineContext& context, HistoryStore& history,
                                 std::function<std::vector<DeviceBattery>()> accessories,
                                 AlertService& alerts)
    : ctx_(context), history_(history), readAccessories_(std::move(accessories)), alerts_(alerts) {}

void SlowDataService::refresh(double startOfToday) {
    KORVISTA_ASSERT_ON(ctx_.queue);
    ctx_.background.async([this, startOfToday] {
        // Calling an empty std::function throws, so a missing reader counts as no accessories.
        auto batteries = readAccessories_ ? readAccessories_() : std::vector<DeviceBattery>{};
        const auto today = history_.reader().totals(startOfToday);
        // A rolling seven days back from now, not from a midnight.
        const auto week = history_.reader().totals(ctx_.clock.now() - kWeekSeconds);
        ctx_.queue.async([this, batteries = std::move(batteries), today, week] {
            if (batteries != accessories_) {
                accessories_ = batteries;
                if (ctx_.outputs.accessories) ctx_.outputs.accessories(accessories_);
            }
            today_ = today;
            week_ = week;
            if (ctx_.outputs.totals) ctx_.outputs.totals(today_, week_);
            // Runs even when the batteries are unchanged, since a low one may be due another
            // warning.
            alerts_.warnAboutLowAccessories(batteries);
        });
    });
}

}  // namespace korvista
