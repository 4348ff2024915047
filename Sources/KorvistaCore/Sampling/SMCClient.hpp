#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvista {

namespace platform {
class AppleSmcConnection;
}

// The system management controller's client: four-character key codes, the three requests (a key's type and
// size, a key's bytes, the key at an index) and the decoders of key values. One connection per client,
// opened by the first request and never retried when that fails. Single-threaded.
class SMCClient {
public:
    struct KeyInfo {
        std::string type;
        std::uint32_t size = 0;
        friend bool operator==(const KeyInfo&, const KeyInfo&) = default;
    };
    struct Value {
        std::string type;
        std::vector<std::uint8_t> data;
        friend bool operator==(const Value&, const Value&) = default;
    };

    // Absent connection: the machine has no controller.
    explicit SMCClient(std::unique_ptr<platform::AppleSmcConnection> connection);
    ~SMCClient();
    SMCClient(const SMCClient&) = delete;
    SMCClient& operator=(const SMCClient&) = delete;

    // This machine's controller, through the Linux driver where it exists.
    static std::unique_ptr<SMCClient> system();

    bool openSMC();
    std::optional<Value> readSMC(std::string_view key);
    std::optional<std::vector<std::uint8_t>> readSMCBytes(std::string_view key, std::uint32_t size);
    std::optional<KeyInfo> smcKeyInfo(std::string_view key);
    std::optional<std::string> smcKeyAtIndex(std::int64_t index);

    static std::uint32_t fourCC(std::string_view text);
    // Empty when a byte is not ASCII.
    static std::string fourCCString(std::uint32_t code);

    static std::optional<double> decodeSMC(std::string_view type, const std::vector<std::uint8_t>& data);
    static std::optional<double> fanRPM(std::string_view type, const std::vector<std::uint8_t>& data);
    static std::optional<std::uint32_t> unsigned32(std::string_view type,
                                                   const std::vector<std::uint8_t>& data);

private:
    bool ensureOpen();

    std::unique_ptr<platform::AppleSmcConnection> connection_;
    bool open_ = false;
    bool openAttempted_ = false;
};

}  // namespace korvista
