/*
 * Runs two periodic checks that share one pattern: a timer on the pipeline's queue sets a busy
 * flag, the blocking read runs in the background, and its result returns to the queue, which
 * clears the flag. Ping results are stored and published; VPN readings go through the watch and
 * may become alerts.
 */
#include "KorvistaCore/Services/NetworkWatchService.hpp"

#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/Services/AlertService.hpp"
#include "KorvistaCore/Services/ServicesRules.hpp"
#include "KorvistaCore/Settings/Performance.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/TaskQueue.hpp"
#include "KorvistaCore/Util/ThreadChecks.hpp"

namespace korvista {

NetworkWatchService::NetworkWatchService(const PipelineContext& context, HistoryStore& history,
                                         Environment environment, AlertService& alerts)
    : ctx_(context), history_(history), env_(std::move(environment)), alerts_(alerts) {}

NetworkWatchService::~NetworkWatchService() {
    for (const auto timer : timers_) ctx_.queue.cancel(timer);
}

void NetworkWatchService::attach() {
    KORVISTA_ASSERT_ON(ctx_.queue);
    timers_.push_back(ctx_.queue.every(
        pingEvery, [this] { probeConnection(); }, pingEvery));
    timers_.push_back(ctx_.queue.every(
        vpnCheckEvery, [this] { checkVPN(); }, vpnCheckEvery));
    // The timers first fire after a full period, so this call supplies the first results.
    probeConnection();
}

void NetworkWatchService::stop() {
    KORVISTA_ASSERT_ON(ctx_.queue);
    for (const auto timer : timers_) ctx_.queue.cancel(timer);
    timers_.clear();
}

void NetworkWatchService::probeConnection() {
    KORVISTA_ASSERT_ON(ctx_.queue);
    // The setting is read at each tick, so switching pings on or off takes effect without
    // restarting the timer.
    if (!Performance::connectionQuality(ctx_.defaults) || pinging_) return;
    pinging_ = true;
    // Read here and copied into the task, so the background work does not go to the settings.
    const std::string target = Performance::pingTarget(ctx_.defaults);
    const bool started = ctx_.background.async([this, target] {
        std::vector<PingResult> results;
        if (env_.ping) {
            // Without a gateway, or when its ping returns nothing, the target is still pinged and
            // may be the only result.
            if (const auto router = env_.gateway ? env_.gateway() : std::nullopt)
                if (auto r = env_.ping(*router)) results.push_back(std::move(*r));
            if (!target.empty())
                if (auto r = env_.ping(target)) results.push_back(std::move(*r));
        }
        // Results are stored even when they equal the previous ones; only publishing depends on a
        // change.
        for (const auto& r : results) history_.writer().record(r);
        ctx_.queue.async([this, results = std::move(results)]() mutable {
            pinging_ = false;
            if (results == pings_) return;
            pings_ = std::move(results);
            if (ctx_.outputs.pings) ctx_.outputs.pings(pings_);
        });
    });
    // A task that was not accepted will never clear the flag, and leaving it set would block later
    // probes.
    if (!started) pinging_ = false;
}

void NetworkWatchService::checkVPN() {
    KORVISTA_ASSERT_ON(ctx_.queue);
    const auto& settings = alerts_.settings();
    if (!settings.enabled || !settings.systemAlerts || vpnChecking_ || !env_.readVPN) return;
    vpnChecking_ = true;
    const bool started = ctx_.background.async([this] {
        // The capture is evaluated while this lambda is being built, so the blocking read happens
        // in the background and only the finished list travels to the queue.
        ctx_.queue.async([this, services = env_.readVPN()] {
            vpnChecking_ = false;
            const double at = ctx_.clock.now();
            // The watch keeps state between readings, so it is updated only here, on the
            // pipeline's queue.
            for (const auto& service : vpnWatch_.update(services, at))
                alerts_.record(ServicesRules::vpnAlert(service, at));
        });
    });
    if (!started) vpnChecking_ = false;
}

}  // namespace korvista
