/*
 * Wires a BackgroundDiagnosis to the pipeline: its settings, clock, history writes and queues
 * reach it as callbacks built once in the constructor. Snapshots and the hanging list come in on
 * the pipeline's queue, and timers start the reads of app stops. Whatever the diagnosis changes
 * comes back through its changed callback to publish(), which hands out a fresh state.
 */
#include "KorvistaCore/Services/DiagnosisService.hpp"

#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "KorvistaCore/Util/TaskQueue.hpp"
#include "KorvistaCore/Util/ThreadChecks.hpp"

namespace korvista {

namespace {

// The callbacks keep references to ctx, history and hanging, so all three must outlive the
// diagnosis that receives them.
BackgroundDiagnosis::Environment environment(const PipelineContext& ctx, HistoryStore& history,
                                             DiagnosisService::ReadStops readStops,
                                             const std::vector<SlowMomentDetector::Hanging>& hanging,
                                             std::function<void()> changed) {
    BackgroundDiagnosis::Environment env;
    env.defaults = &ctx.defaults;
    env.clock = &ctx.clock;
    env.readStops = std::move(readStops);
    env.storeMoment = [&history](const SlowMoment& moment) { history.writer().recordSlowMoment(moment); };
    env.storeStops = [&history](const std::vector<AppStop>& stops) {
        history.writer().recordAppStops(stops);
    };
    // Reads the service's list at the time of the call, so what setHanging stored last is what the
    // diagnosis sees.
    env.hanging = [&hanging] { return hanging; };
    env.background = [&ctx](std::function<void()> work) { ctx.background.async(std::move(work)); };
    // The read's outcome comes back to the pipeline's queue, where the diagnosis lives.
    env.onMain = [&ctx](std::function<void()> work) { ctx.queue.async(std::move(work)); };
    env.changed = std::move(changed);
    return env;
}

}  // namespace

// hanging_ is declared before diagnosis_, so it already exists when the reference to it is taken
// here.
DiagnosisService::DiagnosisService(const PipelineContext& context, HistoryStore& history, ReadStops readStops)
    : ctx_(context),
      diagnosis_(environment(context, history, std::move(readStops), hanging_, [this] { publish(); })) {}

DiagnosisService::~DiagnosisService() {
    for (const auto timer : timers_) ctx_.queue.cancel(timer);
}

void DiagnosisService::stop() {
    KORVISTA_ASSERT_ON(ctx_.queue);
    for (const auto timer : timers_) ctx_.queue.cancel(timer);
    // The ids are dropped so that a second stop(), or the destructor after it, has nothing left to
    // cancel.
    timers_.clear();
}

void DiagnosisService::attach() {
    KORVISTA_ASSERT_ON(ctx_.queue);
    // With the system log switched off neither timer is created, and stop() then finds an empty
    // list.
    if (!BackgroundDiagnosis::readsSystemLog(ctx_.defaults)) return;
    // The first read waits until the launch has settled; then one every half hour from attach.
    timers_.push_back(ctx_.queue.after(firstStopsCheck, [this] { checkStops(); }));
    timers_.push_back(ctx_.queue.every(
        stopsCheckEvery, [this] { checkStops(); }, stopsCheckEvery));
}

void DiagnosisService::observe(const SystemSnapshot& snapshot) {
    KORVISTA_ASSERT_ON(ctx_.queue);
    diagnosis_.observe(snapshot);
}

void DiagnosisService::setHanging(std::vector<SlowMomentDetector::Hanging> hanging) {
    KORVISTA_ASSERT_ON(ctx_.queue);
    hanging_ = std::move(hanging);
}

void DiagnosisService::checkStops() {
    KORVISTA_ASSERT_ON(ctx_.queue);
    diagnosis_.checkStops();
}

void DiagnosisService::close() {
    // The timers go first, so no new read of stops begins once the diagnosis is closed.
    stop();
    diagnosis_.close();
}

DiagnosisState DiagnosisService::state() const {
    DiagnosisState s;
    s.revision = diagnosis_.revision();
    s.checkingStops = diagnosis_.checkingStops();
    s.stopsCheckedAt = diagnosis_.stopsCheckedAt();
    s.stopsCheckFailed = diagnosis_.stopsCheckFailed();
    s.stopsFailure = diagnosis_.stopsFailure();
    return s;
}

void DiagnosisService::publish() {
    if (ctx_.outputs.diagnosis) ctx_.outputs.diagnosis(state());
}

}  // namespace korvista
