/*
 * Runs the hide-and-measure experiment as a chain of callbacks: nothing blocks, and each wait is
 * handed to `env_.after`, whose callback starts the next stage. Control goes from `start` through
 * a baseline `measure` into `candidateStep`, which calls itself once per app by way of
 * `measureHidden`, and ends in `finish`. An empty optional passed along the chain means that the
 * stage gave no reading and leads to `finish` as interrupted. The stages share `run_`,
 * `hiddenByUs_` and the flags `cancelled_` and `lost_`, which `start` resets. Callbacks capture
 * `this`, so the finder must outlive those still pending.
 */
#include "KorvistaCore/Diagnosis/GPUCauseFinder.hpp"

#include <algorithm>
#include <limits>

#include "KorvistaCore/Util/Clock.hpp"
#include "Platform/Graphics/Drm.hpp"

namespace korvista {

namespace {
// Seconds asked of `after`. One app costs 0.8 + 2.5 + 0.8 + 2.5 = 6.6 s, so a full run over 3 apps
// waits 3 + 19.8 + 4.1 + 0.7 = 27.6 s.
constexpr double kBaselineSeconds = 3;
constexpr double kMeasureSeconds = 2.5;
// Waited after hiding and again after showing, so that the window changes themselves stay out of
// the next reading.
constexpr double kSettleSeconds = 0.8;
constexpr double kRestoreSeconds = 0.4;
constexpr double kActivateSeconds = 0.3;
// The desktop number X11 window managers give a window that is shown on every desktop.
constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;
}  // namespace

// Held by shared pointer in each callback. The old object stays alive while a callback holds it,
// so comparing it with `run_` reliably tells a stale callback from one of the current run.
struct GPUCauseFinder::Run {
    std::vector<Candidate> candidates;
    // Fixed for the whole run: a compositor that comes back under another pid counts as lost.
    std::int32_t server = 0;
    int total = 0;
    std::vector<GPUCauseAnalysis::Step> steps;
};

GPUCauseFinder::GPUCauseFinder(Environment environment) : env_(std::move(environment)) {}

double GPUCauseFinder::monotonicSeconds() const {
    return static_cast<double>(env_.clock->monotonicNanos()) / 1e9;
}

void GPUCauseFinder::setState(State state) {
    // An equal state raises no notification. `changed` is called after the assignment, so a
    // listener that reads `state()` sees the new one.
    if (state == state_) return;
    state_ = std::move(state);
    if (env_.changed) env_.changed();
}

std::vector<GPUCauseFinder::Candidate> GPUCauseFinder::candidates(std::size_t limit) const {
    if (!env_.windows) return {};
    const auto desktop = env_.windows->currentDesktop();
    struct OwnerWindows {
        std::int32_t owner = 0;
        std::uint64_t area = 0;
        std::vector<std::uint32_t> windows;
    };
    std::vector<OwnerWindows> owners;
    for (const auto& w : env_.windows->windows()) {
        if (!w.normal || w.hidden || !w.pid || *w.pid == env_.ownPid) continue;
        // A window is dropped only when both desktops are known and differ; with either one
        // unknown it stays in.
        if (desktop && w.desktop && *w.desktop != *desktop && *w.desktop != kAllDesktops) continue;
        // A helper's window counts for the app that answers for it, unless that is this program.
        const auto owner = env_.ownerOf ? env_.ownerOf(*w.pid) : std::nullopt;
        // Windows are grouped under this pid. If pid 210 answers to pid 200, areas of 300 and 500
        // become one entry of 800 under 200. Without a usable owner the window's own pid is the
        // key.
        const std::int32_t key = owner && owner->pid > 0 && owner->pid != env_.ownPid ? owner->pid : *w.pid;
        auto it = std::find_if(owners.begin(), owners.end(), [&](const auto& o) { return o.owner == key; });
        if (it == owners.end()) it = owners.insert(owners.end(), OwnerWindows{key, 0, {}});
        it->area += w.area;
        it->windows.push_back(w.id);
    }
    // Sorting comes before the limit, so the limit drops the smallest apps; equal areas keep the
    // order in which the windows were listed.
    std::stable_sort(owners.begin(), owners.end(),
                     [](const auto& a, const auto& b) { return a.area > b.area; });
    std::vector<Candidate> out;
    for (const auto& o : owners) {
        if (out.size() == limit) break;
        Candidate c;
        const auto owner = env_.ownerOf ? env_.ownerOf(o.owner) : std::nullopt;
        c.name = owner && !owner->name.empty() ? owner->name : "App";
        if (owner) c.bundleID = owner->bundleID;
        c.windows = o.windows;
        out.push_back(std::move(c));
    }
    return out;
}

std::string_view GPUCauseFinder::message(Obstacle obstacle) {
    switch (obstacle) {
        case Obstacle::noCompositor: return noCompositor;
        case Obstacle::onlyX11: return onlyX11;
        case Obstacle::noWindow: return noWindow;
    }
    return noCompositor;
}

GPUCauseFinder::Readiness GPUCauseFinder::readiness() const {
    Readiness out;
    const auto clients = env_.gpu ? env_.gpu() : GPUClientTime::Snapshot{};
    // The order of `compositorNames` decides when several of them have graphics clients: the first
    // name found wins.
    for (const auto name : platform::compositorNames) {
        const auto it = std::find_if(clients.begin(), clients.end(),
                                     [&](const auto& entry) { return entry.second.name == name; });
        if (it != clients.end()) {
            out.compositor = it->first;
            break;
        }
    }
    if (out.compositor == 0) {
        out.obstacle = Obstacle::noCompositor;
        return out;
    }
    if (!env_.windows || env_.windows->windows().empty()) {
        // Native Wayland windows cannot be listed, so "no window" would not be true.
        out.obstacle = Obstacle::onlyX11;
        return out;
    }
    out.candidates = candidates(measuredApps);
    // Windows are listed here, but the filter in `candidates` left none of them.
    if (out.candidates.empty()) out.obstacle = Obstacle::noWindow;
    return out;
}

void GPUCauseFinder::start() {
    if (std::holds_alternative<Running>(state_)) return;
    cancelled_ = false;
    lost_ = false;
    auto ready = readiness();
    if (ready.obstacle) {
        setState(Failed{std::string(message(*ready.obstacle))});
        return;
    }
    auto run = std::make_shared<Run>();
    run->candidates = std::move(ready.candidates);
    run->server = ready.compositor;
    // Must be set before `measure`, which takes the compositor's pid from `run_`.
    run_ = run;
    // Remembered before anything is hidden, because hiding and activating windows moves the focus.
    // `readiness` has already ruled out a null `windows`.
    focus_ = env_.windows->activeWindow();
    // The baseline and the final round with all apps hidden add two steps: 3 apps give 5, with the
    // apps at steps 2 to 4.
    run->total = static_cast<int>(run->candidates.size()) + 2;
    setState(Running{1, run->total, "Measuring with every window visible"});
    measure(kBaselineSeconds, [this, run](std::optional<double> baseline) {
        if (run != run_) return;
        if (!baseline) return finish(std::nullopt, true);
        candidateStep(0, *baseline);
    });
}

// `before` is the latest reading with this app visible: the baseline for the first app, then the
// `shown` reading of the app before it. With readings of 40 (baseline), 25 (hidden) and 39
// (shown), the next app starts from 39, so slow drift in the load does not add up over the run.
void GPUCauseFinder::candidateStep(std::size_t index, double before) {
    auto run = run_;
    if (index == run->candidates.size()) {
        setState(Running{run->total, run->total, "Hiding all of them at once"});
        std::vector<std::uint32_t> all;
        for (const auto& c : run->candidates) all.insert(all.end(), c.windows.begin(), c.windows.end());
        measureHidden(all, [this, run](std::optional<double> floor) {
            if (run != run_) return;
            // A missing floor marks the run as interrupted, even though every single app was
            // measured.
            finish(floor, !floor);
        });
        return;
    }
    const auto& candidate = run->candidates[index];
    setState(Running{static_cast<int>(index) + 2, run->total, "Hiding " + candidate.name});
    measureHidden(candidate.windows, [this, run, index, before](std::optional<double> hidden) {
        if (run != run_) return;
        if (!hidden) return finish(std::nullopt, true);
        measure(kMeasureSeconds, [this, run, index, before, hidden](std::optional<double> shown) {
            if (run != run_) return;
            if (!shown) return finish(std::nullopt, true);
            const auto& c = run->candidates[index];
            run->steps.push_back({c.name, c.bundleID, before, *hidden, *shown});
            candidateStep(index + 1, *shown);
        });
    });
}

void GPUCauseFinder::measure(double seconds, Measured then) {
    auto from = env_.gpu ? env_.gpu() : GPUClientTime::Snapshot{};
    const double start = monotonicSeconds();
    const std::int32_t server = run_ ? run_->server : 0;
    env_.after(seconds, [this, from = std::move(from), start, server, then = std::move(then)] {
        // Cancelling is noticed here, once the pending wait calls back, and the reading is
        // discarded.
        if (cancelled_) return then(std::nullopt);
        const auto to = env_.gpu ? env_.gpu() : GPUClientTime::Snapshot{};
        // A compositor missing from either reading (restarted, or no longer readable) measured nothing; a 0
        // would name the app hidden meanwhile as the cause.
        if (!from.contains(server) || !to.contains(server)) {
            lost_ = true;
            return then(std::nullopt);
        }
        // The time that really passed, not the time asked for.
        then(GPUClientTime::percent(server, from, to, monotonicSeconds() - start));
    });
}

// `windows` is read only before the first wait; the final round passes a local vector that is gone
// by the time the callbacks run.
void GPUCauseFinder::measureHidden(const std::vector<std::uint32_t>& windows, Measured then) {
    std::map<std::uint32_t, std::string> names;
    for (const auto& c : run_->candidates)
        for (const auto w : c.windows) names[w] = c.name;
    for (const auto w : windows) {
        // Windows the user hid are left alone and never shown by the finder.
        if (!env_.windows->exists(w) || env_.windows->isHidden(w)) continue;
        env_.windows->iconify(w);
        // The final round hides the same windows again, so each is listed once. Entries stay after
        // a window is shown, until `finish` has checked them.
        if (std::find(hiddenByUs_.begin(), hiddenByUs_.end(), w) == hiddenByUs_.end())
            hiddenByUs_.push_back(w);
        hiddenNames_[w] = names[w];
    }
    // Shows the windows before reporting the failure, so the caller never goes on with apps still
    // hidden by this stage.
    const auto fail = [this](const Measured& done) {
        showAgain();
        done(std::nullopt);
    };
    env_.after(kSettleSeconds, [this, then = std::move(then), fail]() mutable {
        if (cancelled_) return fail(then);
        measure(kMeasureSeconds, [this, then = std::move(then), fail](std::optional<double> result) mutable {
            if (!result) return fail(then);
            showAgain();
            // Activating windows takes the focus, so it is handed back before the load is read
            // with everything visible.
            refocus();
            env_.after(kSettleSeconds, [this, then = std::move(then), fail, result] {
                if (cancelled_) return fail(then);
                // A second try for windows that were still hidden after the first request.
                showAgain();
                then(result);
            });
        });
    });
}

void GPUCauseFinder::showAgain() {
    for (const auto w : hiddenByUs_)
        if (env_.windows->exists(w) && env_.windows->isHidden(w)) env_.windows->activate(w);
}

void GPUCauseFinder::refocus() {
    // A focused window that has closed or is hidden is left as it is.
    if (!focus_ || !env_.windows->exists(*focus_) || env_.windows->isHidden(*focus_)) return;
    if (env_.windows->activeWindow() != focus_) env_.windows->activate(*focus_);
}

void GPUCauseFinder::finish(std::optional<double> floor, bool interrupted) {
    // Keeps the steps reachable after `run_` is reset below.
    auto run = run_;
    // Show, wait, activate what is still hidden, wait, and keep what stayed hidden. After a cancel the
    // waits are not waited out.
    const auto verify = [this, run, floor, interrupted] {
        const auto settle = [this](double seconds, std::function<void()> next) {
            if (cancelled_)
                next();
            else
                env_.after(seconds, std::move(next));
        };
        showAgain();
        settle(kRestoreSeconds, [this, run, floor, interrupted, settle] {
            showAgain();
            settle(kActivateSeconds, [this, run, floor, interrupted] {
                // What remains in the list still exists and is still hidden, which outranks both
                // an interruption and a finished result below.
                std::erase_if(hiddenByUs_, [&](std::uint32_t w) {
                    return !env_.windows->exists(w) || !env_.windows->isHidden(w);
                });
                refocus();
                // Cleared before `setState`, as are the window lists on failure: a listener may
                // call `start` from `changed`, and the new run's data must not be wiped
                // afterwards.
                run_.reset();
                if (!hiddenByUs_.empty()) {
                    std::vector<std::string> names;
                    for (const auto w : hiddenByUs_) {
                        const auto& name = hiddenNames_[w];
                        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
                            names.push_back(name);
                    }
                    std::string message = "Korvista could not show these apps again: ";
                    for (std::size_t i = 0; i < names.size(); ++i) message += (i ? ", " : "") + names[i];
                    message += ". Click them in the taskbar to bring them back.";
                    hiddenByUs_.clear();
                    hiddenNames_.clear();
                    setState(Failed{std::move(message)});
                    return;
                }
                if (interrupted) {
                    // Only a lost compositor is reported as a failure; a cancelled run goes back
                    // to idle.
                    setState(lost_ ? State{Failed{std::string(lostCompositor)}} : State{Idle{}});
                    return;
                }
                std::vector<std::string> measured;
                for (const auto& step : run->steps) measured.push_back(step.name);
                std::vector<std::string> unmeasured;
                // Listed without a limit and only after the windows are back, since hidden ones
                // are skipped. With 13 apps, the 13th ends up here. Matching is by name, so an app
                // sharing a measured app's name is left out.
                for (const auto& c : candidates(std::numeric_limits<std::size_t>::max()))
                    if (std::find(measured.begin(), measured.end(), c.name) == measured.end())
                        unmeasured.push_back(c.name);
                setState(Done{GPUCauseAnalysis(run->steps, floor), env_.clock->now(), std::move(unmeasured)});
            });
        });
    };
    verify();
}

void GPUCauseFinder::cancel() {
    // Only sets the flag. The state stays `Running`, and `start` does nothing, until the pending
    // callback has taken the run through `finish`.
    cancelled_ = true;
}

void GPUCauseFinder::showHidden() {
    if (!env_.windows) return;
    // Needs no waits or callbacks, and asks for each listed window that still exists without
    // checking whether it is hidden.
    for (const auto w : hiddenByUs_)
        if (env_.windows->exists(w)) env_.windows->activate(w);
}

}  // namespace korvista
