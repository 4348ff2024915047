/*
 * Draws bytes from the kernel and builds bounded numbers and UUID texts from them.
 * secureRandomBelow and makeUUIDString go through secureRandomBytes, which ends the process on
 * failure, so they have no error to report. canonicalUUID draws nothing and checks text alone.
 */
#include "Platform/Base/SecureRandom.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace korvista::platform {

bool randomBytes(void* out, std::size_t count) {
    auto* p = static_cast<unsigned char*>(out);
    while (count > 0) {
        const ssize_t got = ::getrandom(p, count, 0);
        // A signal may interrupt the call and a large request may be filled in part, so the loop
        // goes on until count reaches zero.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

void secureRandomBytes(void* out, std::size_t count) {
    if (!randomBytes(out, count)) std::abort();
}

std::uint32_t secureRandomBelow(std::uint32_t bound) {
    if (bound <= 1) return 0;
    // 2^32 needs 64 bits. For bound 10 the remainder is 6, so limit is 4294967290 and the six
    // values from there up are drawn again.
    const std::uint64_t range = std::uint64_t{std::numeric_limits<std::uint32_t>::max()} + 1;
    const std::uint64_t limit = range - range % bound;  // values at or above this would favour small results
    while (true) {
        std::uint32_t v = 0;
        secureRandomBytes(&v, sizeof v);
        if (v < limit) return static_cast<std::uint32_t>(v % bound);
    }
}

std::string makeUUIDString() {
    unsigned char b[16];
    secureRandomBytes(b, sizeof b);
    // Sets the version digit to 4; the next line sets the variant bits, making that digit 8, 9, A
    // or B.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[b[i] >> 4]);
        out.push_back(hex[b[i] & 0xF]);
    }
    return out;
}

std::optional<std::string> canonicalUUID(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        char& c = out[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return std::nullopt;
            continue;
        }
        // Raised to upper case first, so the test below needs one letter range.
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return std::nullopt;
    }
    return out;
}

}  // namespace korvista::platform
