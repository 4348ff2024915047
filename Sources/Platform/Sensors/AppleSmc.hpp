#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Platform/Base/FsRoot.hpp"

// The system management controller of Intel Macs: one structured call with an 80-byte parameter record
// per request. On Linux the "applesmc" driver's sysfs files answer the requests it can.
namespace korvista::platform {

// The parameter record, multi-byte fields little-endian; every byte not named is 0.
using SmcRecord = std::array<std::uint8_t, 80>;

namespace smc {
inline constexpr std::size_t kKeyOffset = 0;        // u32: the key's four-character code
inline constexpr std::size_t kDataSizeOffset = 28;  // u32: bytes wanted / the key's size
inline constexpr std::size_t kDataTypeOffset = 32;  // u32: the key's type code
inline constexpr std::size_t kResultOffset = 40;    // u8: 0 is success
inline constexpr std::size_t kCommandOffset = 42;   // u8: one of the commands below
inline constexpr std::size_t kData32Offset = 44;    // u32: the index of the key-at-index request
inline constexpr std::size_t kBytesOffset = 48;     // 32 bytes: a key's value
inline constexpr std::size_t kBytesSize = 32;

inline constexpr std::uint8_t kReadBytes = 5;
inline constexpr std::uint8_t kKeyAtIndex = 8;
inline constexpr std::uint8_t kKeyInfo = 9;
// The controller's answer for a key it does not have.
inline constexpr std::uint8_t kKeyNotFound = 0x84;

std::uint32_t load32(const SmcRecord& record, std::size_t offset);
void store32(SmcRecord& record, std::size_t offset, std::uint32_t value);
}  // namespace smc

class AppleSmcConnection {
public:
    virtual ~AppleSmcConnection() = default;

    // Finds the controller and opens a connection; false when the machine has none or it is refused.
    virtual bool open() = 0;
    // One request; 0 when the call went through (the answer's result byte still tells success), else the
    // kernel's error.
    virtual int call(const SmcRecord& input, SmcRecord& output) = 0;
    virtual void close() = 0;
};

// The Linux backend over /sys/devices/platform/applesmc.* under `root`: the key count, the keys by index
// (where the caller may write the index file), the temperature keys its monitor labels and the fan keys.
std::unique_ptr<AppleSmcConnection> makeLinuxAppleSmcConnection(const FsRoot& root = FsRoot::system());

}  // namespace korvista::platform
