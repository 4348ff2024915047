/*
 * Installs a sink that gathers log lines with their levels under a mutex, so a test can read
 * copies while other threads still log.
 */
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Base/Log.hpp"

namespace korvista::test {

// Collects the log lines written while it lives, instead of sending them to the system log.
class LogCapture {
public:
    using Line = std::pair<platform::log::Level, std::string>;

    LogCapture() {
        platform::log::setSinkForTests([this](platform::log::Level level, std::string_view line) {
            std::lock_guard lock(mutex_);
            // The view is copied into a string because its text need not outlive this call.
            lines_.emplace_back(level, std::string(line));
        });
    }
    // The sink holds `this`, so it must be unset before the members go.
    ~LogCapture() { platform::log::setSinkForTests({}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        // `lines()` takes the lock itself; holding the non-recursive mutex here too would
        // deadlock.
        for (const auto& [level, text] : lines()) out.push_back(text);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

}  // namespace korvista::test
