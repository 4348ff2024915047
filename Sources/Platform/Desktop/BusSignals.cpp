#include "Platform/Desktop/BusSignals.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <thread>

#include "Platform/Base/Bus.hpp"
#include "Platform/Base/FileDescriptor.hpp"
#include "Platform/Base/Log.hpp"

namespace korvista::platform {

bool BusSignal::flag(std::size_t index) const {
    if (index >= args.size()) return false;
    const auto* value = std::get_if<bool>(&args[index]);
    return value != nullptr && *value;
}

std::uint64_t BusSignal::number(std::size_t index) const {
    if (index >= args.size()) return 0;
    if (const auto* value = std::get_if<std::uint64_t>(&args[index])) return *value;
    if (const auto* value = std::get_if<std::int64_t>(&args[index]))
        return *value < 0 ? 0 : static_cast<std::uint64_t>(*value);
    return 0;
}

std::string BusSignal::text(std::size_t index) const {
    if (index >= args.size()) return {};
    const auto* value = std::get_if<std::string>(&args[index]);
    return value != nullptr ? *value : std::string();
}

namespace {

std::string quotedRule(const char* key, const std::string& value) {
    return value.empty() ? std::string() : "," + std::string(key) + "='" + value + "'";
}

std::string matchRule(const BusSignalMatch& match) {
    return "type='signal'" + quotedRule("sender", match.sender) + quotedRule("path", match.path) +
           quotedRule("interface", match.interface) + quotedRule("member", match.member);
}

// The next argument's value; false when there is none left or it cannot be read.
bool readValue(sd_bus_message* m, BusValue& out) {
    char type = 0;
    const char* contents = nullptr;
    if (lib::sd_bus_message_peek_type(m, &type, &contents) <= 0) return false;
    const char code[2] = {type, '\0'};
    switch (type) {
        case 'b': {
            int v = 0;
            if (lib::sd_bus_message_read(m, code, &v) < 0) return false;
            out = v != 0;
            return true;
        }
        case 'y': {
            std::uint8_t v = 0;
            if (lib::sd_bus_message_read(m, code, &v) < 0) return false;
            out = std::uint64_t{v};
            return true;
        }
        case 'q': {
            std::uint16_t v = 0;
            if (lib::sd_bus_message_read(m, code, &v) < 0) return false;
            out = std::uint64_t{v};
            return true;
        }
        case 'u': {
            std::uint32_t v = 0;
            if (lib::sd_bus_message_read(m, code, &v) < 0) return false;
            out = std::uint64_t{v};
            return true;
        }
        case 't': {
            std::uint64_t v = 0;
            if (lib::sd_bus_message_read(m, code, &v) < 0) return false;
            out = v;
            return true;
        }
        case 'n': {
            std::int16_t v = 0;
            if (lib::sd_bus_message_read(m, code, &v) < 0) return false;
            out = std::int64_t{v};
            return true;
        }
        case 'i': {
            std::int32_t v = 0;
            if (lib::sd_bus_message_read(m, code, &v) < 0) return false;
            out = std::int64_t{v};
            return true;
        }
        case 'x': {
            std::int64_t v = 0;
            if (lib::sd_bus_message_read(m, code, &v) < 0) return false;
            out = v;
            return true;
        }
        case 'd': {
            double v = 0;
            if (lib::sd_bus_message_read(m, code, &v) < 0) return false;
            out = v;
            return true;
        }
        case 's':
        case 'o':
        case 'g': {
            const char* v = nullptr;
            if (lib::sd_bus_message_read(m, code, &v) < 0) return false;
            out = std::string(v != nullptr ? v : "");
            return true;
        }
        default: {
            // A container: skipped whole, its place kept.
            std::string signature;
            if (type == 'a')
                signature = std::string("a") + (contents != nullptr ? contents : "");
            else if (type == 'r')
                signature = "(" + std::string(contents != nullptr ? contents : "") + ")";
            else
                signature = code;
            if (lib::sd_bus_message_skip(m, signature.c_str()) < 0) return false;
            out = std::monostate{};
            return true;
        }
    }
}

int pollTimeout(sd_bus* bus) {
    std::uint64_t until = 0;
    if (lib::sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) return -1;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t nowUsec =
        static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
    if (until <= nowUsec) return 0;
    const std::uint64_t ms = (until - nowUsec + 999) / 1000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

struct BusSignalWatch::State {
    DesktopBus where;
    std::vector<BusSignalMatch> matches;
    Handler handler;
    FileDescriptor stopFd;
    std::atomic<bool> listening{false};
    std::thread thread;

    static int onSignal(sd_bus_message* m, void* data, sd_bus_error*) {
        auto& state = *static_cast<State*>(data);
        BusSignal signal;
        if (const char* member = lib::sd_bus_message_get_member(m)) signal.member = member;
        if (const char* path = lib::sd_bus_message_get_path(m)) signal.path = path;
        BusValue value;
        while (readValue(m, value)) signal.args.push_back(std::move(value));
        if (state.handler) state.handler(signal);
        return 0;
    }

    void run() {
        BusConnection bus(connectBus(where.address, where.system, 2));
        if (bus.bus == nullptr) return;
        for (const auto& match : matches) {
            // A floating match, ended with the connection.
            if (lib::sd_bus_add_match(bus.bus, nullptr, matchRule(match).c_str(), &State::onSignal, this) <
                0) {
                log::notice("D-Bus: cannot listen for " + match.interface + "." + match.member);
                return;
            }
        }
        listening = true;
        for (;;) {
            const int r = lib::sd_bus_process(bus.bus, nullptr);
            if (r < 0) {  // the bus went away
                listening = false;
                return;
            }
            if (r > 0) continue;
            pollfd fds[2] = {
                {lib::sd_bus_get_fd(bus.bus), static_cast<short>(lib::sd_bus_get_events(bus.bus)), 0},
                {stopFd.get(), POLLIN, 0}};
            if (fds[0].fd < 0) return;
            if (::poll(fds, 2, pollTimeout(bus.bus)) < 0 && errno != EINTR) return;
            if ((fds[1].revents & POLLIN) != 0) return;
        }
    }
};

BusSignalWatch::BusSignalWatch(DesktopBus bus, std::vector<BusSignalMatch> matches, Handler handler)
    : state_(std::make_unique<State>()) {
    state_->where = std::move(bus);
    state_->matches = std::move(matches);
    state_->handler = std::move(handler);
    state_->stopFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state_->stopFd) return;
    state_->thread = std::thread([state = state_.get()] { state->run(); });
}

bool BusSignalWatch::listening() const {
    return state_->listening;
}

BusSignalWatch::~BusSignalWatch() {
    if (state_->thread.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(state_->stopFd.get(), &one, sizeof one);
        state_->thread.join();
    }
}

}  // namespace korvista::platform
