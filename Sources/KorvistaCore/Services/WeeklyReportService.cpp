/*
 * Builds a week's report from the history on the background queue and hands it back on the
 * pipeline's queue, where both entry points must also be called. The regular check reads the
 * switch and the last notified week from the defaults, marks a due week as done, and then requests
 * the previous week's report, whose arrival records the alert.
 */
#include "KorvistaCore/Services/WeeklyReportService.hpp"

#include <variant>

#include "KorvistaCore/Services/AlertService.hpp"
#include "KorvistaCore/Services/ServicesRules.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "KorvistaCore/Util/TaskQueue.hpp"
#include "KorvistaCore/Util/ThreadChecks.hpp"

namespace korvista {

WeeklyReportService::WeeklyReportService(const PipelineContext& context, HistoryStore& history,
                                         std::string timeZone, AlertService& alerts)
    : ctx_(context), history_(history), timeZone_(std::move(timeZone)), alerts_(alerts) {}

void WeeklyReportService::build(bool current, std::function<void(WeeklyReport)> done) {
    KORVISTA_ASSERT_ON(ctx_.queue);
    const auto [start, end] = WeeklyReport::weekBounds(ctx_.clock.now(), current, timeZone_);
    // Both hops hold a plain this, so the service must outlive a build in flight.
    ctx_.background.async([this, start = start, end = end, done = std::move(done)] {
        auto report = WeeklyReport::build(history_.reader(), start, end);
        ctx_.queue.async([report = std::move(report), done] { done(report); });
    });
}

void WeeklyReportService::notifyIfDue() {
    KORVISTA_ASSERT_ON(ctx_.queue);
    const auto stored = ctx_.defaults.value("weeklyReportEnabled");
    // A stored Boolean false switches the alert off; a missing value or one of another type leaves
    // it on.
    const bool enabled = !(stored && std::holds_alternative<bool>(*stored) && !std::get<bool>(*stored));
    const auto week = ServicesRules::weeklyReportDueWeek(ctx_.clock.now(), timeZone_, enabled,
                                                         ctx_.defaults.getInt("weeklyReportNotifiedWeek", 0));
    if (!week) return;
    // Stored before the report exists: whatever it turns out to be, this week is done.
    ctx_.defaults.setInt("weeklyReportNotifiedWeek", *week);
    build(false, [this](const WeeklyReport& report) {
        // A week without energy entries posts nothing and is not tried again, its number being
        // stored already.
        if (report.topEnergy.empty()) return;
        alerts_.record(AppAlert(ctx_.clock.now(), AppAlert::Kind::weekly, std::nullopt,
                                std::string(ServicesRules::weeklyReportTitle),
                                std::string(ServicesRules::weeklyReportSubtitle), report.headline()));
    });
}

}  // namespace korvista
