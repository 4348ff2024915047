#pragma once

#include <map>
#include <string>
#include <vector>

#include "Platform/Sensors/AppleSmc.hpp"

namespace korvista::test {

// A controller whose keys are scripted. Answers the three requests as the driver does and counts them.
class SMCFake final : public platform::AppleSmcConnection {
public:
    struct Key {
        std::string type;
        std::vector<std::uint8_t> bytes;
    };

    std::map<std::string, Key> keys;
    std::vector<std::string> order;  // the keys by index
    bool opens = true;
    int openCalls = 0;
    int calls = 0;
    int reads = 0;
    int indexRequests = 0;
    // A size answered by the key-info request instead of the key's own.
    std::map<std::string, std::uint32_t> reportedSize;

    void add(const std::string& key, std::string type, std::vector<std::uint8_t> bytes) {
        keys[key] = {std::move(type), std::move(bytes)};
        order.push_back(key);
    }

    bool open() override {
        ++openCalls;
        return opens;
    }
    void close() override {}

    std::optional<platform::SmcKeyInfo> keyInfo(std::string_view key) override {
        ++calls;
        const auto it = keys.find(std::string(key));
        if (it == keys.end()) return std::nullopt;
        const auto size = reportedSize.count(it->first) ? reportedSize[it->first]
                                                        : static_cast<std::uint32_t>(it->second.bytes.size());
        return platform::SmcKeyInfo{it->second.type, size};
    }
    std::optional<std::vector<std::uint8_t>> value(std::string_view key) override {
        ++calls;
        const auto it = keys.find(std::string(key));
        if (it == keys.end()) return std::nullopt;
        ++reads;
        return it->second.bytes;
    }
    std::optional<std::string> keyAtIndex(std::uint32_t index) override {
        ++calls;
        ++indexRequests;
        if (index >= order.size()) return std::nullopt;
        return order[index];
    }
};

}  // namespace korvista::test
