#include "Platform/Base/Log.hpp"

#include <syslog.h>

#include <mutex>
#include <string>

namespace korvista::platform::log {

namespace {

std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

Sink& currentSink() {
    static Sink sink;
    return sink;
}

int priority(Level level) {
    switch (level) {
        case Level::error: return LOG_ERR;
        case Level::warning: return LOG_WARNING;
        case Level::notice: return LOG_NOTICE;
        case Level::info: return LOG_INFO;
    }
    return LOG_NOTICE;
}

}  // namespace

void write(Level level, std::string_view line) {
    {
        std::lock_guard lock(sinkMutex());
        if (const auto& sink = currentSink()) {
            sink(level, line);
            return;
        }
    }
    // The text is passed as an argument, never as the format.
    const std::string text(line);
    ::syslog(priority(level), "%s", text.c_str());
}

void setSink(Sink sink) {
    std::lock_guard lock(sinkMutex());
    currentSink() = std::move(sink);
}

}  // namespace korvista::platform::log
