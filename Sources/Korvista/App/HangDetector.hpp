#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace korvista {

// The apps that stop answering. The detector calls its two callbacks on the main thread: when an app was
// found unresponsive (a new hang, without `ended`) and when it answers again or is gone (`ended` set). The
// services object supplies both (freeze samples and the "hang" alert).
class HangDetector {
public:
    // One period in which an app did not answer.
    struct Hang {
        std::string id;  // canonical upper-case UUID text
        std::int32_t pid = 0;
        std::optional<std::string> bundleID;  // the app's desktop id
        std::string name;
        double started = 0;  // seconds since 1970
        std::optional<double> ended;
        friend bool operator==(const Hang&, const Hang&) = default;
    };

    std::function<void(const Hang&)> onHangStarted;
    std::function<void(const Hang&)> onHangEnded;
};

}  // namespace korvista
