/*
 * Reads the snapshot runner's settings from optional text, builds the paths of its image files,
 * and steps the film through its phases. Film reads no clock and starts nothing itself: it sees
 * the time and the finder's state as arguments to next, and its phases move only forward, from
 * lead to run to afterglow to done.
 */
#include "Korvista/Models/Window/SnapshotRunnerRules.hpp"

#include <fmt/format.h>

#include "Korvista/Models/Settings/SettingsWindowRules.hpp"
#include "Korvista/Models/Window/SidebarPages.hpp"
#include "KorvistaCore/Util/NumberText.hpp"

namespace korvista::SnapshotRunnerRules {

const std::vector<std::string>& defaultPages() {
    static const std::vector<std::string> list = SidebarPages::splitKeys(
        "overview,metric:cpu,metric:memory,metric:gpu,metric:disk,metric:network,metric:energy,battery,"
        "sensors,"
        "projects,history,alerts,sound,diagnosis,startup,storage,weekly,automations,sleep,connections");
    return list;
}

std::vector<std::string> pages(const std::optional<std::string>& variable) {
    // Only an unset variable brings the default list; one set to empty text gives no pages at all.
    if (!variable) return defaultPages();
    return SidebarPages::splitKeys(*variable);
}

double seconds(const std::optional<std::string>& variable, double fallback) {
    if (!variable) return fallback;
    return parseDouble(*variable).value_or(fallback);
}

std::optional<std::pair<double, double>> windowSize(const std::optional<std::string>& variable) {
    if (!variable) return std::nullopt;
    std::vector<double> numbers;
    std::string_view text = *variable;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto x = text.find('x', start);
        const auto end = x == std::string_view::npos ? text.size() : x;
        // "1200x800" and "1200xx800" both give 1200 and 800, as the empty piece is skipped. "1200"
        // leaves one number and "1x2x3" three, so both give none.
        if (end > start)
            if (const auto n = parseDouble(text.substr(start, end - start))) numbers.push_back(*n);
        if (x == std::string_view::npos) break;
        start = x + 1;
    }
    if (numbers.size() != 2) return std::nullopt;
    return std::pair{numbers[0], numbers[1]};
}

std::optional<bool> dark(const std::optional<std::string>& variable) {
    if (!variable) return std::nullopt;
    if (*variable == "dark") return true;
    if (*variable == "light") return false;
    return std::nullopt;
}

std::string fileName(std::string_view key) {
    std::string name(key);
    for (char& c : name)
        if (c == ':') c = '-';
    return name + ".png";
}

std::optional<std::string> pagePath(std::string_view folder, std::string_view key) {
    // Checked on the raw key, before fileName changes it. A NUL is refused as well, since it would
    // cut the path short wherever it is read as a C string.
    if (key.find('/') != std::string_view::npos || key.find("..") != std::string_view::npos ||
        key.find('\0') != std::string_view::npos)
        return std::nullopt;
    return std::string(folder) + "/" + fileName(key);
}

std::string galleryPath(std::string_view folder, bool dark) {
    return std::string(folder) + (dark ? "/widgets-dark.png" : "/widgets-light.png");
}

std::string settingsPanePath(std::string_view folder, std::string_view tag) {
    return std::string(folder) + "/settings-" + std::string(tag) + ".png";
}

std::string shareCardPath(std::string_view folder, bool dark) {
    return std::string(folder) + (dark ? "/sharecard-dark.png" : "/sharecard-light.png");
}

std::string restoredSettingsTab(const std::optional<std::string>& stored) {
    return stored.value_or(std::string(SettingsWindowRules::defaultTab));
}

std::string framePath(std::string_view folder, long long frame) {
    return fmt::format("{}/frame-{:05d}.png", folder, frame);
}

double filmLead(const std::optional<std::string>& variable) {
    return seconds(variable, 4);
}

namespace {
// Wall times of today carry about a microsecond of rounding; a lead or afterglow that a whole number of frame
// waits fills exactly must not gain a frame from it.
constexpr double slack = 1e-3;
}  // namespace

// The only place where the frame counter moves, so frame numbers run from 0 without gaps.
Film::Step Film::capture() {
    Step step;
    step.frame = frame_++;
    step.wait = frameWait;
    return step;
}

Film::Step Film::next(double now, bool finderRunning) {
    switch (phase_) {
        // With a lead of 4, a call 3.9995 s after the start compares 4 with 4.0005 and starts the
        // run; without the slack it would film one more frame.
        case Phase::lead: {
            // The check comes first, so a lead of 0 or less films nothing before the run.
            if (lead_ > now - start_ + slack) return capture();
            phase_ = Phase::run;
            Step step;
            step.log = fmt::format("film: run starts at frame {}", frame_);
            step.startFinder = !finderRunning;
            // The next call takes a finder that is not running as the end of the run, so this wait
            // has to give a newly started one time to show as running.
            step.wait = startWait;
            return step;
        }
        case Phase::run: {
            if (finderRunning) return capture();
            phase_ = Phase::afterglow;
            result_ = now;
            // Read before the call below advances the counter, so the line names the very frame
            // that call returns.
            std::string line = fmt::format("film: result at frame {}", frame_);
            // Goes one level deep: phase_ is already afterglow and no time has passed since
            // result_, so this returns a frame and the change of phase costs no extra step.
            Step step = next(now, finderRunning);
            step.log = std::move(line);
            return step;
        }
        case Phase::afterglow:
            // The finder's state no longer matters here; a second run does not lengthen the film.
            if (now - result_ + slack < afterglow) return capture();
            phase_ = Phase::done;
            [[fallthrough]];
        case Phase::done: break;
    }
    // Further calls after the end keep giving this step, with no frame and no wait.
    Step step;
    step.done = true;
    return step;
}

}  // namespace korvista::SnapshotRunnerRules
