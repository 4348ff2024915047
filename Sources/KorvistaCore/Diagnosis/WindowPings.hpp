#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "KorvistaCore/Diagnosis/HangDetector.hpp"
#include "Platform/Windows/X11Windows.hpp"

namespace korvista {

// Asks the regular apps whether they still answer: each poll pings every normal top-level window that takes
// pings and whose process belongs to an app with a desktop entry, and an app none of whose windows answered
// the previous poll's ping is unresponsive. Without a window system nothing is asked, so no hang is seen.
class WindowPings {
public:
    struct App {
        std::int32_t pid = 0;  // the app's main process
        std::optional<std::string> bundleID;
        std::string name;
    };
    // The app a window's process belongs to; none for a process of no app.
    using AppOf = std::function<std::optional<App>(std::int32_t pid)>;

    WindowPings(std::unique_ptr<platform::WindowSystem> windows, AppOf appOf);

    // What each regular app answered, in the order of their first windows; then the next pings go out.
    std::vector<HangDetector::Answer> poll();
    // Whether there is a window system to ask; without one every poll is empty.
    bool asks() const { return windows_ != nullptr; }

private:
    std::unique_ptr<platform::WindowSystem> windows_;
    AppOf appOf_;
    std::uint32_t serial_ = 0;
    std::map<std::int32_t, std::set<std::uint32_t>> pinged_;  // by app pid: the windows asked last time
};

}  // namespace korvista
