#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Windows/X11Windows.hpp"
#include "Support/Waiting.hpp"

namespace korvista::test {

// The X server as the pings see it, which also lets the test wait until a window has answered the last ping
// sent: the replies that came meanwhile are handed on at the next poll.
class AnsweredPings final : public platform::WindowSystem {
public:
    explicit AnsweredPings(std::unique_ptr<platform::WindowSystem> real) : real_(std::move(real)) {}

    std::vector<platform::TopLevelWindow> windows() override { return real_->windows(); }
    std::optional<std::uint32_t> currentDesktop() override { return real_->currentDesktop(); }
    std::optional<std::uint32_t> activeWindow() override { return real_->activeWindow(); }
    void ping(std::uint32_t window, std::uint32_t serial) override {
        lastSerial_ = serial;
        real_->ping(window, serial);
    }
    std::vector<platform::PingReply> replies() override {
        gather();
        return std::exchange(replies_, {});
    }
    void iconify(std::uint32_t window) override { real_->iconify(window); }
    void activate(std::uint32_t window) override { real_->activate(window); }
    bool isHidden(std::uint32_t window) override { return real_->isHidden(window); }
    bool exists(std::uint32_t window) override { return real_->exists(window); }
    bool close(const platform::TopLevelWindow& window) override { return real_->close(window); }

    // Waits until the answer to the last ping has come.
    bool answered() {
        return pollUntil([&] {
            gather();
            return std::any_of(replies_.begin(), replies_.end(),
                               [&](const platform::PingReply& r) { return r.serial == lastSerial_; });
        });
    }

private:
    void gather() {
        for (const auto& reply : real_->replies()) replies_.push_back(reply);
    }

    std::unique_ptr<platform::WindowSystem> real_;
    std::vector<platform::PingReply> replies_;
    std::uint32_t lastSerial_ = 0;
};

}  // namespace korvista::test
