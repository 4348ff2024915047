#pragma once

#include <functional>
#include <string>

#include "KorvistaCore/History/WeeklyReport.hpp"
#include "KorvistaCore/Services/PipelineOutputs.hpp"

namespace korvista {

class AlertService;
class HistoryStore;

// The weekly report: built in the background on request, and announced as an alert once a week, from Monday
// 09:00 in the user's time zone, while `weeklyReportEnabled` is not switched off.
class WeeklyReportService {
public:
    WeeklyReportService(const PipelineContext& context, HistoryStore& history, std::string timeZone,
                        AlertService& alerts);

    // This week so far (current) or the week before; `done` gets it on the pipeline's queue.
    void build(bool current, std::function<void(WeeklyReport)> done);
    // Part of the minute's work: the alert of last week's report when it is due and has not been posted.
    void notifyIfDue();

private:
    const PipelineContext& ctx_;
    HistoryStore& history_;
    std::string timeZone_;
    AlertService& alerts_;
};

}  // namespace korvista
