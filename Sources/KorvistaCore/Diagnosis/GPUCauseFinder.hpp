#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "KorvistaCore/Events/GPUTime.hpp"
#include "Platform/Windows/X11Windows.hpp"

namespace korvista {

class Clock;

// Finds the apps behind the compositor's graphics load by experiment: it measures the compositor's graphics
// time with every window visible, hides the apps with windows on the current desktop one at a time (largest
// window area first, at most 12), measures while each is hidden and after it is shown, then hides them all
// at once for a floor, shows everything again, checks that every window came back and gives the focus back.
// Only X11 windows can be hidden. One owning thread; the run gives it up only while it waits (`after`).
class GPUCauseFinder {
public:
    // One app to hide, with its windows.
    struct Candidate {
        std::string name;
        std::optional<std::string> bundleID;
        std::vector<std::uint32_t> windows;  // never empty
        friend bool operator==(const Candidate&, const Candidate&) = default;
    };
    // The app a process belongs to: the pid that answers for it, its name and desktop id.
    struct Owner {
        std::int32_t pid = 0;
        std::string name;
        std::optional<std::string> bundleID;
    };

    struct Idle {
        friend bool operator==(const Idle&, const Idle&) = default;
    };
    struct Running {
        int step = 1;
        int total = 0;
        std::string label;
        friend bool operator==(const Running&, const Running&) = default;
    };
    struct Done {
        GPUCauseAnalysis analysis;
        double date = 0;
        std::vector<std::string> unmeasured;  // apps with windows on screen that were not measured
        friend bool operator==(const Done&, const Done&) = default;
    };
    struct Failed {
        std::string message;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    using State = std::variant<Idle, Running, Done, Failed>;

    static constexpr std::size_t measuredApps = 12;
    static constexpr std::string_view noWindow = "No app has a window on this screen.";
    static constexpr std::string_view onlyX11 = "Korvista can only hide X11 windows in this session.";
    static constexpr std::string_view noCompositor =
        "The compositor's graphics time is not readable on this computer.";
    static constexpr std::string_view lostCompositor =
        "The compositor's graphics time could no longer be read during the run, so nothing was measured. "
        "Every app was shown again.";

    // Why a run could not measure: the compositor's graphics time is not readable, no window can be listed
    // (only X11 windows can), or no app has a window to hide.
    enum class Obstacle { noCompositor, onlyX11, noWindow };
    static std::string_view message(Obstacle obstacle);
    // What a run would meet now, read without hiding anything.
    struct Readiness {
        std::optional<Obstacle> obstacle;   // none: a run can measure
        std::vector<Candidate> candidates;  // the apps it would hide, at most `measuredApps`
        std::int32_t compositor = 0;        // the pid whose graphics time it would measure
        friend bool operator==(const Readiness&, const Readiness&) = default;
    };

    struct Environment {
        platform::WindowSystem* windows = nullptr;  // none: no X11 session
        std::function<GPUClientTime::Snapshot()> gpu;
        const Clock* clock = nullptr;  // dates, and the monotonic time each measurement divides by
        // Runs `work` after `seconds` on the owning thread.
        std::function<void(double seconds, std::function<void()> work)> after;
        std::function<std::optional<Owner>(std::int32_t pid)> ownerOf;
        std::int32_t ownPid = 0;
        std::function<void()> changed;  // the state changed
    };

    explicit GPUCauseFinder(Environment environment);
    GPUCauseFinder(const GPUCauseFinder&) = delete;
    GPUCauseFinder& operator=(const GPUCauseFinder&) = delete;

    // The apps with normal, visible windows on the current desktop, largest total window area first.
    std::vector<Candidate> candidates(std::size_t limit) const;
    // Checked first, so a run that could not measure hides nothing; the compositor before the windows, as no
    // window opened would make it readable.
    Readiness readiness() const;
    // Starts a run unless one runs; fails at once, hiding nothing, when `readiness` finds an obstacle.
    void start();
    // Interrupts the run's waits: what was hidden is shown and the run ends idle.
    void cancel();
    // At quit: shows every window the finder hid and has not seen shown again.
    void showHidden();

    const State& state() const { return state_; }
    const std::vector<std::uint32_t>& hiddenByUs() const { return hiddenByUs_; }

private:
    struct Run;
    using Measured = std::function<void(std::optional<double>)>;

    void setState(State state);
    void measure(double seconds, Measured then);
    void measureHidden(const std::vector<std::uint32_t>& windows, Measured then);
    void candidateStep(std::size_t index, double before);
    void finish(std::optional<double> floor, bool interrupted);
    void showAgain();
    void refocus();
    double monotonicSeconds() const;

    Environment env_;
    State state_ = Idle{};
    std::shared_ptr<Run> run_;
    std::vector<std::uint32_t> hiddenByUs_;
    std::map<std::uint32_t, std::string> hiddenNames_;  // the app of each window hidden
    std::optional<std::uint32_t> focus_;
    bool cancelled_ = false;
    bool lost_ = false;  // the compositor left a reading during the run
};

}  // namespace korvista
