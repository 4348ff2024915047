#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The snapshot runner's environment: which pages it renders, where to, how long it waits.
namespace korvista::SnapshotRunnerRules {

// The pages rendered when KORVISTA_PAGES is not set.
const std::vector<std::string>& defaultPages();

// KORVISTA_PAGES split at commas, empty pieces dropped, not trimmed; the default list when unset.
std::vector<std::string> pages(const std::optional<std::string>& variable);

// A number of seconds: the whole text as a finite decimal number, else the fallback.
double seconds(const std::optional<std::string>& variable, double fallback);

// KORVISTA_WINDOW_SIZE: split at "x", empty and non-number pieces dropped; exactly two numbers remain.
std::optional<std::pair<double, double>> windowSize(const std::optional<std::string>& variable);

// KORVISTA_APPEARANCE: true for exactly "dark", false for exactly "light", else none.
std::optional<bool> dark(const std::optional<std::string>& variable);

// The page's file name: the key with every ":" as "-", then ".png".
std::string fileName(std::string_view key);

// The file of a page in the folder ("<folder>/<file>", so an empty folder gives "/<file>"); none for a key
// that could leave the folder ("/" or "..").
std::optional<std::string> pagePath(std::string_view folder, std::string_view key);

// The offscreen renders' files: the tray widget gallery, a settings pane, the share card.
std::string galleryPath(std::string_view folder, bool dark);
std::string settingsPanePath(std::string_view folder, std::string_view tag);
std::string shareCardPath(std::string_view folder, bool dark);
// The settings pane put back after the panes were rendered: the one stored before, else General.
std::string restoredSettingsTab(const std::optional<std::string>& stored);

// The film's frame file: "<folder>/frame-00042.png", five digits at least.
std::string framePath(std::string_view folder, long long frame);
// KORVISTA_FILM_LEAD: the seconds filmed before the finder starts; 4 when unset or not a number.
double filmLead(const std::optional<std::string>& variable);

// The film of the graphics page around one run of the graphics cause finder, decided one step at a time: the
// caller does what a step says (log, start the finder, capture the frame, in that order), waits the step's
// `wait`, then asks for the next step with the wall-clock time and whether the finder runs at that moment.
// Lead: frames until `lead` seconds have passed since the start; then the finder is started (unless it
// already runs, in which case that run is followed); run: frames while the finder runs; afterglow: frames
// for 5 s after it was first seen not running. Frame numbers count every frame asked for, written or not.
class Film {
public:
    enum class Phase { lead, run, afterglow, done };
    struct Step {
        std::optional<std::string> log;
        bool startFinder = false;
        std::optional<long long> frame;
        double wait = 0;
        bool done = false;
    };

    static constexpr double frameWait = 1.0 / 15;
    static constexpr double startWait = 0.2;
    static constexpr double afterglow = 5;

    // `start`: the wall-clock time just before the first frame.
    Film(double lead, double start) : lead_(lead), start_(start) {}

    Step next(double now, bool finderRunning);
    Phase phase() const { return phase_; }

private:
    Step capture();

    double lead_;
    double start_;
    double result_ = 0;
    long long frame_ = 0;
    Phase phase_ = Phase::lead;
};

}  // namespace korvista::SnapshotRunnerRules
