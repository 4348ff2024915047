#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Korvista/Models/Notch/NotchModel.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"

namespace korvista {

// What the hint triggers look at besides the snapshot.
struct NotchTriggerInput {
    struct Hang {
        std::string id;
        std::optional<std::string> bundleID;
        std::string name;
    };
    struct Recording {
        std::int64_t id = 0;
        double started = 0;
    };
    std::optional<Recording> recording;
    bool finderRunning = false;
    // When the finder ended with a result: the name of the first measurable cause, or none.
    std::optional<std::optional<std::string>> finderResult;
    bool hangsEnabled = true;  // perf.hangs
    std::vector<Hang> hangs;   // in progress
};

// Turns each snapshot into the hints of what happened since the one before. The first snapshot, and every
// snapshot while the panel is hidden, only records state: nothing that happened then is announced later.
class NotchTriggers {
public:
    std::vector<NotchHint> observe(const SystemSnapshot& snapshot, const NotchTriggerInput& input,
                                   bool panelVisible);

    static NotchHint chargerHint(const BatteryStats& battery);
    // The charger hint of a plugged-in battery, else the sample memory hint.
    static NotchHint sampleHint(const SystemSnapshot& snapshot);

private:
    // What the triggers compare of the snapshot before; the snapshot itself is not copied every tick.
    struct Seen {
        std::optional<MemoryPressure> pressure;
        std::optional<ThermalLevel> thermal;
        std::optional<bool> pluggedIn;  // none without a battery
        bool devicesHot = false;        // a drive's or the graphics' own alarm alone
    };
    std::optional<Seen> previous_;
    std::set<std::string> seenHangs_;
    std::optional<std::int64_t> recordingID_;
    bool findCauseRunning_ = false;
    std::optional<double> recordingStarted_;
    int chargerPending_ = 0;
};

// The panel's behaviour without the window: whether it shows, hover, the hint queue and its timing. The
// environment supplies the clock, the timers, the pointer and the panel; the tests drive a fake of it.
class NotchControl {
public:
    using Token = std::uint64_t;
    struct Environment {
        std::function<double()> now;  // seconds, monotonic
        // Runs `work` after `seconds` unless cancelled first.
        std::function<Token(double seconds, std::function<void()> work)> after;
        std::function<void(Token)> cancel;
        std::function<bool(const std::string& key)> flag;  // absent or not a Boolean counts as on
        std::function<std::vector<NotchScreen>()> screens;
        std::function<NotchPoint()> pointer;
        std::function<bool()> buttonsPressed;
        std::function<bool()> finderRunning;
        // The panel window: made on first need, then placed, shown and hidden.
        std::function<void()> makePanel;
        std::function<void(NotchRect frame)> setFrame;
        std::function<void(bool visible)> setVisible;
        // The mode changed; `expanding` picks the spring (the larger one grows, the damped one shrinks), and
        // no animation when `animated` is false.
        std::function<void(bool animated, bool expanding)> modeChanged;
        std::function<void(const std::string& page)> openMain;
    };

    explicit NotchControl(Environment environment);
    ~NotchControl();
    NotchControl(const NotchControl&) = delete;
    NotchControl& operator=(const NotchControl&) = delete;

    const NotchModel& model() const { return model_; }
    const std::optional<NotchGeometry>& geometry() const { return geometry_; }
    bool panelVisible() const { return visible_; }
    bool hovering() const { return hovering_; }
    std::size_t waiting() const { return queue_.size(); }

    void refresh();
    void post(NotchHint hint, bool force, double duration);
    void show(const NotchMode& mode);
    void hoverChanged(bool inside);
    void recheckPointer();
    void collapse();
    // A click on a hint or a value: the panel collapses and the main window opens on that page.
    void open(const std::string& page);
    // One snapshot through the triggers; what they find is posted for 4 s.
    void observe(const SystemSnapshot& snapshot, const NotchTriggerInput& input);

    static constexpr double repeatWindow = 600;
    static constexpr double queueLimit = 20;

private:
    struct Waiting {
        NotchHint hint;
        double date = 0;
        double duration = 0;
    };
    void reset();
    void showNextHint();
    bool hintBlocked() const;
    void replace(std::optional<Token>& slot, double seconds, std::function<void()> work);
    void cancel(std::optional<Token>& slot);
    NotchRect frameOf(const NotchMode& mode) const;

    Environment env_;
    NotchModel model_;
    NotchTriggers triggers_;
    std::optional<NotchGeometry> geometry_;
    bool panelMade_ = false;
    bool visible_ = false;
    NotchRect frame_;
    bool hovering_ = false;
    std::optional<Token> pendingExpand_, pendingCollapse_, hintTimer_, settle_, retry_;
    std::deque<Waiting> queue_;
    std::map<std::string, double> lastShown_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvista
