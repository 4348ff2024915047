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
    int call(const platform::SmcRecord& in, platform::SmcRecord& out) override {
        namespace smc = platform::smc;
        ++calls;
        out = platform::SmcRecord{};
        const auto command = in[smc::kCommandOffset];
        if (command == smc::kKeyAtIndex) {
            ++indexRequests;
            const auto index = smc::load32(in, smc::kData32Offset);
            if (index >= order.size()) return 1;
            smc::store32(out, smc::kKeyOffset, code(order[index]));
            return 0;
        }
        const auto key = text(smc::load32(in, smc::kKeyOffset));
        const auto it = keys.find(key);
        if (it == keys.end()) {
            out[smc::kResultOffset] = smc::kKeyNotFound;
            return 0;
        }
        if (command == smc::kKeyInfo) {
            const auto size = reportedSize.count(key) ? reportedSize[key]
                                                      : static_cast<std::uint32_t>(it->second.bytes.size());
            smc::store32(out, smc::kDataSizeOffset, size);
            smc::store32(out, smc::kDataTypeOffset, code(it->second.type));
            return 0;
        }
        ++reads;
        const auto wanted = smc::load32(in, smc::kDataSizeOffset);
        for (std::size_t i = 0; i < wanted && i < it->second.bytes.size(); ++i)
            out[smc::kBytesOffset + i] = it->second.bytes[i];
        return 0;
    }

    static std::uint32_t code(const std::string& s) {
        std::uint32_t c = 0;
        for (const char ch : s) c = c << 8 | static_cast<unsigned char>(ch);
        return c;
    }
    static std::string text(std::uint32_t c) {
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(c >> (8 * (3 - i)));
        return s;
    }
};

}  // namespace korvista::test
