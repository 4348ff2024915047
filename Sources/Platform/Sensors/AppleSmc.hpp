#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Base/FsRoot.hpp"

// The system management controller of Intel Macs: values by four-character key. On Linux the "applesmc"
// driver's sysfs files answer for the keys it can.
namespace korvista::platform {

// A key's value is at most this many bytes.
inline constexpr std::size_t kSmcValueLimit = 32;

struct SmcKeyInfo {
    std::string type;  // four characters, e.g. "sp78", "fpe2", "flt "
    std::uint32_t size = 0;
    friend bool operator==(const SmcKeyInfo&, const SmcKeyInfo&) = default;
};

class AppleSmcConnection {
public:
    virtual ~AppleSmcConnection() = default;

    // Finds the controller and opens a connection; false when the machine has none or it is refused.
    virtual bool open() = 0;
    virtual void close() = 0;

    // A key's type and size; absent when the controller does not have the key or cannot be asked.
    virtual std::optional<SmcKeyInfo> keyInfo(std::string_view key) = 0;
    // A key's value, its bytes as the controller keeps them (big-endian numbers); absent as for keyInfo.
    virtual std::optional<std::vector<std::uint8_t>> value(std::string_view key) = 0;
    // The key at an index of the controller's list; absent past its end or when the index cannot be chosen.
    virtual std::optional<std::string> keyAtIndex(std::uint32_t index) = 0;
};

// The Linux backend over /sys/devices/platform/applesmc.* under `root`: the key count, the keys by index
// (where the caller may write the index file), the temperature keys its monitor labels and the fan keys.
std::unique_ptr<AppleSmcConnection> makeLinuxAppleSmcConnection(const FsRoot& root = FsRoot::system());

}  // namespace korvista::platform
