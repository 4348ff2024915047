/*
 * Answers system value lookups from maps that a test fills beforehand. Integers and texts are kept
 * apart, so a name set as one kind is still absent when asked for as the other.
 */
#pragma once

#include <map>

#include "Platform/Base/Sysctl.hpp"

namespace korvista::platform {

// A scripted set of named values; names not set are absent, and so is the boot time until it is set.
class FakeSysctlSource final : public SysctlSource {
public:
    // Returns the object itself so that calls can be chained; setting a name again overwrites its
    // value.
    FakeSysctlSource& setInteger(std::string name, std::int64_t value) {
        integers_[std::move(name)] = value;
        return *this;
    }
    FakeSysctlSource& setText(std::string name, std::string value) {
        texts_[std::move(name)] = std::move(value);
        return *this;
    }
    FakeSysctlSource& setBootTime(std::optional<double> seconds) {
        bootTime_ = seconds;
        return *this;
    }
    // Erases from both maps, as either may hold the name; an unknown name changes nothing.
    void remove(const std::string& name) {
        integers_.erase(name);
        texts_.erase(name);
    }

    std::optional<std::int64_t> integer(std::string_view name) override {
        // The map has no transparent comparator, so the view is copied into a string for the
        // lookup.
        const auto it = integers_.find(std::string(name));
        if (it == integers_.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> text(std::string_view name) override {
        const auto it = texts_.find(std::string(name));
        if (it == texts_.end()) return std::nullopt;
        return it->second;
    }
    std::optional<double> bootTime() override { return bootTime_; }

private:
    std::map<std::string, std::int64_t> integers_;
    std::map<std::string, std::string> texts_;
    std::optional<double> bootTime_;
};

}  // namespace korvista::platform
