#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvista::platform {

// Bytes from the kernel's cryptographically secure generator (getrandom). Blocks only before the pool is
// first seeded; aborts the process if the kernel refuses, since a guessable token is worse than no token.
void secureRandomBytes(void* out, std::size_t count);
// The same for bytes that need not be secret (test data): false, errno set, where the kernel refuses.
bool randomBytes(void* out, std::size_t count);
// A number drawn uniformly from 0 to bound - 1 (bound > 0), rejecting the biased top range.
std::uint32_t secureRandomBelow(std::uint32_t bound);

// A new random (version 4) UUID in its canonical 36-character form, upper-case hexadecimal.
std::string makeUUIDString();
// The canonical upper-case form of a UUID text given in either case; none when it is not 8-4-4-4-12 hex.
std::optional<std::string> canonicalUUID(std::string_view text);

}  // namespace korvista::platform
