/*
 * Decides when the notch panel shows a hint, the live values or only its idle shape. NotchTriggers
 * compares each snapshot with the state kept from the one before and returns hints; NotchControl
 * queues those that pass its checks, and showNextHint takes one out when nothing blocks it. An
 * animated mode change goes through show, while reset drops to idle at once. Nothing is queued or
 * shown until refresh has found a notch and made the panel. The clock, timers, pointer and window
 * are reached through the Environment, and delayed work must not outlive the control.
 */
#include "Korvista/Models/Notch/NotchControl.hpp"

#include <algorithm>
#include <cmath>

#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Format/ThermalText.hpp"

namespace korvista {

namespace {

using Kind = NotchHint::Kind;

std::string usedMemory(const SystemSnapshot& snapshot) {
    return Format::memory(snapshot.memory.used());
}

// The caller picks the key because post limits repeats by key: a hint under "demo" does not use up
// the window of the real "memory" one.
NotchHint memoryHint(const SystemSnapshot& snapshot, std::string key) {
    return NotchHint::make(Kind::memory, std::move(key), "memorychip", NotchTint::red,
                           "Memory pressure is critical", usedMemory(snapshot), "metric:memory");
}

std::optional<std::string> cpuTemperature(const SystemSnapshot& snapshot) {
    if (!snapshot.sensors.cpuTemperature) return std::nullopt;
    return Format::temperature(*snapshot.sensors.cpuTemperature, 0, true);
}

}  // namespace

NotchHint NotchTriggers::chargerHint(const BatteryStats& battery) {
    // Stays empty without a known wattage, so the text is then just "Charging" or "Plugged in".
    std::string detail;
    if (battery.adapterWatts) detail = " · " + std::to_string(*battery.adapterWatts) + " W";
    return NotchHint::make(Kind::charger, "charger", "bolt.fill", NotchTint::green,
                           (battery.isCharging ? "Charging" : "Plugged in") + detail,
                           Format::percent(battery.percent, 0), "battery");
}

NotchHint NotchTriggers::sampleHint(const SystemSnapshot& snapshot) {
    if (snapshot.battery && snapshot.battery->isPluggedIn) return chargerHint(*snapshot.battery);
    return memoryHint(snapshot, "demo");
}

// The comparisons read the members as the previous snapshot left them, so those are overwritten
// only at the end, on both paths. The first visible snapshot after a hidden stretch is therefore
// compared with the last hidden one.
std::vector<NotchHint> NotchTriggers::observe(const SystemSnapshot& snapshot, const NotchTriggerInput& input,
                                              bool panelVisible) {
    std::vector<NotchHint> hints;
    const bool checked = panelVisible && previous_.has_value();
    if (checked) {
        const Seen& before = *previous_;
        // A critical pressure after any other reading, an unmeasured one included, is a step up.
        if (snapshot.memory.pressure == MemoryPressure::critical &&
            before.pressure != MemoryPressure::critical) {
            hints.push_back(memoryHint(snapshot, "memory"));
        }
        // An unmeasured state is neither hot nor a step up from one.
        const auto heat = [](std::optional<ThermalLevel> t) { return t ? level(*t) : -1; };
        // Only a rise counts: fair to serious fires, serious to critical fires again, critical
        // back to serious does not.
        const bool computerHotter = heat(snapshot.thermal) >= level(ThermalLevel::serious) &&
                                    heat(snapshot.thermal) > heat(before.thermal);
        // A drive or the graphics at its own limit, whatever the computer's state: the hint names that
        // device, and the processor's temperature says nothing about it.
        const bool device = thermaltext::onlyDevicesHot(snapshot.thermalSignals);
        // A device alarm fires once, when it begins. If both conditions hold, the device wording
        // wins, while the tint still follows the computer's own level.
        if (computerHotter || (device && !before.devicesHot)) {
            const bool critical = snapshot.thermal == ThermalLevel::critical;
            hints.push_back(NotchHint::make(
                Kind::thermal, "thermal", "thermometer.high", critical ? NotchTint::red : NotchTint::orange,
                device     ? thermaltext::hotDevicesAre(snapshot.thermalSignals) + " running hot"
                : critical ? "Your computer is very hot"
                           : "Your computer is getting hot",
                device ? std::nullopt : cpuTemperature(snapshot), "sensors"));
        }
        if (snapshot.battery) {
            const BatteryStats& battery = *snapshot.battery;
            if (battery.isPluggedIn) {
                // pluggedIn is optional, and none does not equal false: a battery that was absent
                // before does not count as just plugged in.
                if (before.pluggedIn == false) chargerPending_ = 3;
                if (chargerPending_ > 0) {
                    // Counts the plugging snapshot itself: 3 becomes 2 there, then 1, then 0, so
                    // without a wattage the hint comes on the third snapshot.
                    --chargerPending_;
                    // The adapter's wattage may take a few samples to appear; the hint waits up to three.
                    if (battery.adapterWatts || chargerPending_ == 0) {
                        chargerPending_ = 0;
                        hints.push_back(chargerHint(battery));
                    }
                }
            } else {
                // Unplugging ends the wait, so no hint appears for a charger that is already gone.
                chargerPending_ = 0;
            }
        }
        if (input.hangsEnabled) {
            for (const auto& hang : input.hangs) {
                if (seenHangs_.contains(hang.id)) continue;
                // The key names the app, not the hang. A second hang of the same app has a new id
                // and yields a hint here, but post drops it inside the repeat window.
                hints.push_back(NotchHint::make(Kind::hang, "hang:" + hang.bundleID.value_or(hang.name),
                                                "hourglass", NotchTint::yellow,
                                                hang.name + " is not responding", std::nullopt, "alerts"));
            }
            // Replaced only after the loop above has used it. Ids of ended hangs drop out, so the
            // set holds no more than the hangs in progress.
            seenHangs_.clear();
            for (const auto& hang : input.hangs) seenHangs_.insert(hang.id);
        }
        // recordingID_ still describes the previous snapshot here, which is what tells a start
        // from a recording already running.
        if (input.recording && !recordingID_) {
            recordingStarted_ = input.recording->started;
            hints.push_back(NotchHint::make(Kind::recording, "recording.start", "record.circle",
                                            NotchTint::red, "Recording started", std::nullopt, "sessions"));
        } else if (!input.recording && recordingID_) {
            std::optional<std::string> length;
            if (recordingStarted_) length = Format::duration(snapshot.date - *recordingStarted_);
            hints.push_back(NotchHint::make(Kind::recording, "recording.stop", "stop.circle",
                                            NotchTint::white, "Recording stopped", length, "sessions"));
        }
        // Fires on the change from running to stopped, and only with a result; a finder that ended
        // without one gives no hint.
        if (findCauseRunning_ && !input.finderRunning && input.finderResult) {
            // The result is itself an optional: empty means the finder finished without naming an
            // app.
            const auto& cause = *input.finderResult;
            hints.push_back(
                NotchHint::make(Kind::findCause, "findCause", "magnifyingglass", NotchTint::cyan,
                                cause ? "Find the Cause: " + *cause : "Find the Cause: no single app",
                                std::nullopt, "metric:gpu"));
        }
    } else {
        seenHangs_.clear();
        for (const auto& hang : input.hangs) seenHangs_.insert(hang.id);
    }
    recordingID_ = input.recording ? std::optional(input.recording->id) : std::nullopt;
    findCauseRunning_ = input.finderRunning;
    previous_ = Seen{snapshot.memory.pressure, snapshot.thermal,
                     snapshot.battery ? std::optional(snapshot.battery->isPluggedIn) : std::nullopt,
                     thermaltext::onlyDevicesHot(snapshot.thermalSignals)};
    return hints;
}

NotchControl::NotchControl(Environment environment) : env_(std::move(environment)) {}

// Timer work captures this, so the flag is cleared and the slots are cancelled. The flag is needed
// besides the slots because the timer started in collapse is in none of them.
NotchControl::~NotchControl() {
    *alive_ = false;
    for (auto* slot : {&pendingExpand_, &pendingCollapse_, &hintTimer_, &settle_, &retry_}) cancel(*slot);
}

void NotchControl::cancel(std::optional<Token>& slot) {
    if (slot) env_.cancel(*slot);
    slot.reset();
}

// Keeps at most one timer per slot. The slot is emptied before the work runs, because the work may
// fill it again: showNextHint, run from retry_, can store a new retry_, and a later reset would
// lose that token. The environment must return the token before it runs the work.
void NotchControl::replace(std::optional<Token>& slot, double seconds, std::function<void()> work) {
    cancel(slot);
    std::weak_ptr<bool> alive = alive_;
    // Points at a member of this object, so it may be used only after the alive check; the deleted
    // copy operations keep the address stable.
    auto* target = &slot;
    slot = env_.after(seconds, [alive, target, work = std::move(work)] {
        if (alive.expired() || !*alive.lock()) return;
        target->reset();
        work();
    });
}

// Needs geometry_ to be set; refresh and show make sure of that before calling.
NotchRect NotchControl::frameOf(const NotchMode& mode) const {
    return geometry_->panelFrame(model_.size(mode));
}

void NotchControl::refresh() {
    auto found = env_.flag("notch.enabled") ? NotchGeometry::find(env_.screens()) : std::nullopt;
    if (found) {
        // Compared before geometry_ is overwritten. An unchanged notch keeps the current mode, so
        // a repeated refresh does not close a hint.
        const bool same = geometry_ && *geometry_ == *found;
        geometry_ = found;
        model_.setNotch({found->notch.width, found->notch.height});
        if (!panelMade_) {
            env_.makePanel();
            panelMade_ = true;
        }
        if (!same) reset();
        // Computed after setNotch and reset, since the size depends on both the notch and the
        // mode.
        frame_ = frameOf(model_.mode());
        env_.setFrame(frame_);
        visible_ = true;
        env_.setVisible(true);
        return;
    }
    geometry_.reset();
    reset();
    if (panelMade_ && visible_) env_.setVisible(false);
    visible_ = false;
}

// Goes to idle without animation. retry_ is left running so that hints still waiting in the queue
// get another look.
void NotchControl::reset() {
    for (auto* slot : {&pendingExpand_, &pendingCollapse_, &hintTimer_, &settle_}) cancel(*slot);
    hovering_ = false;
    if (model_.setMode(NotchMode::idle())) env_.modeChanged(false, false);
}

void NotchControl::show(const NotchMode& mode) {
    if (!panelMade_ || !geometry_) return;
    if (model_.mode() == mode) return;
    // An earlier settling would set its own, outdated target frame in the middle of this
    // animation.
    cancel(settle_);
    const NotchRect target = frameOf(mode);
    // While the shapes animate, the window holds both the outgoing and the incoming one.
    const double x = std::min(frame_.x, target.x);
    const double y = std::min(frame_.y, target.y);
    // Shrinking from a hint to idle therefore keeps the hint's larger frame until the settling
    // below, half a second later.
    frame_ = {x, y, std::max(frame_.maxX(), target.maxX()) - x, std::max(frame_.maxY(), target.maxY()) - y};
    env_.setFrame(frame_);
    // Read before setMode, while the model still holds the outgoing mode. Equal heights count as
    // expanding.
    const bool expanding = model_.size(mode).height >= model_.size(model_.mode()).height;
    model_.setMode(mode);
    env_.modeChanged(true, expanding);
    replace(settle_, 0.5, [this, mode, target] {
        if (!(model_.mode() == mode)) return;
        frame_ = target;
        env_.setFrame(frame_);
        // The frame may have shrunk away from a pointer that did not move, so hovering is worked
        // out again.
        recheckPointer();
    });
}

void NotchControl::hoverChanged(bool inside) {
    if (inside == hovering_) return;
    hovering_ = inside;
    if (inside) {
        cancel(pendingCollapse_);
        if (!env_.flag("notch.hoverValues") || model_.mode().isExpanded()) return;
        // A pointer that leaves within 0.3 s cancels this, so merely crossing the notch does not
        // expand it.
        replace(pendingExpand_, 0.3, [this] {
            if (!hovering_) return;
            cancel(hintTimer_);
            show(NotchMode::expanded());
        });
        return;
    }
    cancel(pendingExpand_);
    if (model_.mode().isIdle()) return;
    // Also closes a hint whose own timer ran out under the pointer, since that timer does nothing
    // while hovering. Coming back before the delay ends cancels the collapse.
    const double delay = model_.mode().isExpanded() ? 0.5 : 1.0;
    replace(pendingCollapse_, delay, [this] {
        if (!hovering_) collapse();
    });
}

void NotchControl::recheckPointer() {
    if (!panelMade_) return;
    const NotchPoint p = env_.pointer();
    // One point above the top counts: a pointer pushed against the screen's top edge.
    const bool inside =
        frame_.x <= p.x && p.x <= frame_.maxX() && frame_.y <= p.y && p.y <= frame_.maxY() + 1;
    if (inside != hovering_) hoverChanged(inside);
}

void NotchControl::collapse() {
    cancel(pendingCollapse_);
    cancel(hintTimer_);
    show(NotchMode::idle());
    // Not stored: the next look at the queue follows every collapse.
    std::weak_ptr<bool> alive = alive_;
    // Later than the 0.5 s settling in show, so the next hint starts from the idle frame with
    // hovering already rechecked.
    env_.after(0.6, [this, alive] {
        if (alive.expired() || !*alive.lock()) return;
        showNextHint();
    });
}

void NotchControl::open(const std::string& page) {
    const std::string target = page;  // may live in the mode the collapse replaces
    collapse();
    env_.openMain(target);
}

// Forcing skips the setting and the repeat window, but not the need for a visible panel. A hint
// accepted at 100 s blocks its key until 700 s; the rejected ones in between do not extend that.
void NotchControl::post(NotchHint hint, bool force, double duration) {
    if (!panelMade_ || !visible_) return;
    const double now = env_.now();
    if (!force) {
        if (!env_.flag(hintSettingKey(hint.kind))) return;
        if (auto it = lastShown_.find(hint.key); it != lastShown_.end() && now - it->second < repeatWindow)
            return;
    }
    // Counts from acceptance, not from display, and a forced hint starts the window too.
    lastShown_[hint.key] = now;
    // A newer hint replaces a waiting one with the same key and joins at the back. This has to
    // precede the push, which moves the hint away.
    std::erase_if(queue_, [&](const Waiting& w) { return w.hint.key == hint.key; });
    queue_.push_back({std::move(hint), now, duration});
    showNextHint();
}

// Called after a post, after a collapse and by its own retry. A hint posted at 100 s can still be
// shown at 120 s; after that it is dropped, so old news does not pop up late.
void NotchControl::showNextHint() {
    const double now = env_.now();
    std::erase_if(queue_, [&](const Waiting& w) { return now - w.date > queueLimit; });
    if (queue_.empty()) return;
    if (hintBlocked()) {
        // One shared slot, so several posts while blocked leave a single retry.
        replace(retry_, 1.0, [this] { showNextHint(); });
        return;
    }
    Waiting next = std::move(queue_.front());
    queue_.pop_front();
    show(NotchMode::showing(next.hint));
    replace(hintTimer_, next.duration, [this] {
        if (model_.mode().isHint() && !hovering_) collapse();
    });
}

bool NotchControl::hintBlocked() const {
    if (!model_.mode().isIdle()) return true;
    // The mode can be idle with the pointer on it, for example when hover values are switched off.
    if (hovering_) return true;
    if (env_.buttonsPressed()) return true;
    if (env_.finderRunning()) return true;
    // A pointer in the menu bar beside the notch is using the menu bar.
    return geometry_ && geometry_->inMenuBarBand(env_.pointer());
}

void NotchControl::observe(const SystemSnapshot& snapshot, const NotchTriggerInput& input) {
    // The triggers run even while the panel is hidden, to keep their state current. Hints are
    // posted unforced, so settings and the repeat window apply.
    for (auto& hint : triggers_.observe(snapshot, input, panelMade_ && visible_)) {
        post(std::move(hint), false, 4);
    }
}

}  // namespace korvista
