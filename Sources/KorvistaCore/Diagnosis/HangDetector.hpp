#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvista {

// The apps that stop answering. Each poll is handed what every regular app answered; an app found
// unresponsive by two polls in a row (polls in which it was not asked do not count either way) has a hang
// until it answers again or is gone. The finished hangs, newest first, are kept in hangs.json. The detector
// calls its two callbacks from inside `poll`: when a hang starts (without `ended`) and when it ends (`ended`
// set, after the file was written). One owning thread.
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

    // What one regular app answered in one poll.
    struct Answer {
        std::int32_t pid = 0;
        std::optional<std::string> bundleID;
        std::string name;
        std::optional<bool> unresponsive;  // none: not asked this time
    };

    static constexpr std::size_t keep = 100;
    // The largest hangs.json read: a hang's id and names take a few hundred bytes, so 8 KiB for each hang
    // kept is a wide margin. A larger file is kept aside unread.
    static constexpr std::size_t fileLimit = keep * 8 * 1024;
    // hangs.json counts seconds from 2001-01-01 00:00:00 UTC (kReferenceDateOffset).

    // Paths::applicationSupport()/hangs.json.
    static std::filesystem::path defaultPath();

    // No hangs, `recent` read from the file; one that cannot be read or decoded is kept aside.
    explicit HangDetector(std::filesystem::path storeURL = defaultPath());

    // One pass over the regular apps, in order; `now` dates what starts and ends.
    void poll(const std::vector<Answer>& apps, double now);

    const std::map<std::int32_t, Hang>& current() const { return current_; }
    const std::vector<Hang>& recent() const { return recent_; }

    std::function<void(const Hang&)> onHangStarted;
    std::function<void(const Hang&)> onHangEnded;

    // The stored form, newest first; keys in their order, dates since 2001.
    static std::string encode(const std::vector<Hang>& hangs);
    // Every element that decodes, at most `keep`; an element with a missing or mistyped key is dropped alone,
    // so one damaged entry does not empty the list that the next hang would then overwrite. None when the
    // bytes are no JSON array: such a file is kept aside (platform::keepDamagedFile) when it is read.
    static std::optional<std::vector<Hang>> decode(std::string_view bytes);

private:
    void finish(std::int32_t pid, double now);

    std::map<std::int32_t, Hang> current_;
    std::vector<Hang> recent_;
    std::map<std::int32_t, int> streaks_;
    std::filesystem::path storeURL_;
};

}  // namespace korvista
