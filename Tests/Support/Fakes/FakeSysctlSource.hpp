#pragma once

#include <map>

#include "Platform/Base/Sysctl.hpp"

namespace korvista::platform {

// A scripted set of named values; names not set are absent.
class FakeSysctlSource final : public SysctlSource {
public:
    FakeSysctlSource& setInt32(std::string name, std::int32_t value) {
        return setBytes(std::move(name), sysctlInt32(value));
    }
    FakeSysctlSource& setInt64(std::string name, std::int64_t value) {
        return setBytes(std::move(name), sysctlInt64(value));
    }
    FakeSysctlSource& setText(std::string name, std::string_view value) {
        return setBytes(std::move(name), sysctlText(value));
    }
    FakeSysctlSource& setBytes(std::string name, std::string bytes) {
        values_[std::move(name)] = std::move(bytes);
        return *this;
    }
    void remove(const std::string& name) { values_.erase(name); }

    std::optional<std::string> value(std::string_view name) override {
        const auto it = values_.find(std::string(name));
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }

private:
    std::map<std::string, std::string> values_;
};

}  // namespace korvista::platform
