#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvista::platform {

// Base64 in the standard alphabet with padding (RFC 4648).
std::string base64Encode(std::string_view bytes);
// Absent unless the text is canonical padded standard Base64: no whitespace, no other alphabet, no bits set
// beyond the last byte.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace korvista::platform
