#include "Platform/Base/Log.hpp"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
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

void console(std::string_view line) {
    std::string text(line);
    text += '\n';
    // The line and its end in one write, so lines of several threads do not mix.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void setSinkForTests(Sink sink) {
    std::lock_guard lock(sinkMutex());
    currentSink() = std::move(sink);
}

}  // namespace korvista::platform::log
