#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KorvistaCore/Alerts/AutomationEngine.hpp"

namespace korvista {

// What the automations keep across a restart, beside the alert log (automation-memory.json): each match
// still held back by its cool-down ("Not now … asks again in 1h 0m at the earliest" stays true after a
// relaunch) and the lines of the automation log, newest first.
struct AutomationMemory {
    // The log's length; older lines are dropped.
    static constexpr std::size_t logLimit = 100;
    // Pauses kept, the newest: one per rule and app or development server that matched within a cool-down,
    // far fewer than this.
    static constexpr std::size_t pauseLimit = 1000;
    // A log line names a rule, an app and a folder (a few hundred bytes) and a pause a rule's id and an app's
    // id: 8 KiB for each line and 1 KiB for each pause is a wide margin. A larger file is no file this
    // program wrote.
    static constexpr std::size_t fileLimit = logLimit * 8 * 1024 + pauseLimit * 1024;

    std::map<std::string, double> pauses;  // match id -> when it was last returned, seconds since 1970
    std::vector<AutomationLogEntry> log;

    // automation-memory.json in the alert log's folder.
    static std::filesystem::path pathBeside(const std::filesystem::path& alertLogPath);
    // None when the bytes are no JSON object with "pauses" and "log"; an entry that does not decode is
    // dropped alone.
    static std::optional<AutomationMemory> decode(std::string_view bytes);
    // Compact JSON; none when it cannot be written.
    static std::optional<std::string> encode(const AutomationMemory& memory);
    // Empty when the file is missing; a file that cannot be read, is larger than `fileLimit` or does not
    // decode is kept aside (platform::keepDamagedFile) and gives an empty memory.
    static AutomationMemory load(const std::filesystem::path& path);
    // Replaces the file atomically (mode 0600, folder created 0700); false when nothing was written.
    static bool save(const AutomationMemory& memory, const std::filesystem::path& path);
    // The lines of `log` this program can have written by `now`, in their order. One dated after `now` (the
    // clock was set back since, or the file is damaged) or before 2001, where the file's dates begin, is left
    // out, as a pause dated ahead is (AutomationEngine::restorePauses).
    static std::vector<AutomationLogEntry> logUpTo(std::vector<AutomationLogEntry> log, double now);

    friend bool operator==(const AutomationMemory&, const AutomationMemory&) = default;
};

// {"pauses": {match id: seconds since 2001}, "log": [{"date": seconds since 2001, "text": …}]}. Written with
// at most `logLimit` lines (the first) and the `pauseLimit` newest pauses, and read the same way; a pause or
// line whose date is no finite number, or a line without text, is left out. Throws when the value is no
// object or "pauses" or "log" is missing or of another kind.
void to_json(nlohmann::json& j, const AutomationMemory& memory);
void from_json(const nlohmann::json& j, AutomationMemory& memory);

}  // namespace korvista
