#include "KorvistaCore/Util/Utf8.hpp"

#include <algorithm>

namespace korvista::utf8 {

namespace {

struct Range {
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
};

// How many bytes a sequence starting with `lead` has, and the allowed range of its second byte; the later
// bytes are always 80..BF.
std::size_t expectedLength(unsigned char lead, Range& second) {
    second = {};
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (lead == 0xE0) second.low = 0xA0;   // overlong below U+0800
        if (lead == 0xED) second.high = 0x9F;  // surrogates
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (lead == 0xF0) second.low = 0x90;   // overlong below U+10000
        if (lead == 0xF4) second.high = 0x8F;  // above U+10FFFF
        return 4;
    }
    return 0;
}

// Bytes of the sequence at text[i] that are well formed so far (at least 1 for a valid lead), and whether
// the whole sequence is there.
std::size_t validPrefix(std::string_view text, std::size_t i, bool& complete) {
    Range second;
    const std::size_t length = expectedLength(static_cast<unsigned char>(text[i]), second);
    complete = false;
    if (length == 0) return 0;
    std::size_t k = 1;
    for (; k < length; ++k) {
        if (i + k >= text.size()) return k;
        const auto c = static_cast<unsigned char>(text[i + k]);
        const Range r = k == 1 ? second : Range{};
        if (c < r.low || c > r.high) return k;
    }
    complete = true;
    return k;
}

}  // namespace

std::size_t sequenceLength(std::string_view text, std::size_t i) {
    if (i >= text.size()) return 0;
    bool complete = false;
    const std::size_t n = validPrefix(text, i, complete);
    return complete ? n : 0;
}

bool isValid(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = sequenceLength(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string repair(std::string_view text) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        bool complete = false;
        const std::size_t n = validPrefix(text, i, complete);
        if (complete) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            out.append(kReplacement);
            i += n == 0 ? 1 : n;
        }
    }
    return out;
}

std::string printable(std::string_view text) {
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7F;
    });
    if (plain) return std::string(text);
    const std::string valid = repair(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        const auto c = static_cast<unsigned char>(valid[i]);
        const std::size_t n = sequenceLength(valid, i);
        const auto next = n > 1 ? static_cast<unsigned char>(valid[i + 1]) : 0;
        const bool control = c < 0x20 || c == 0x7F || (c == 0xC2 && next >= 0x80 && next <= 0x9F);
        // U+2028 and U+2029 break a line as a line feed does.
        const bool separator = c == 0xE2 && next == 0x80 && n == 3 &&
                               (static_cast<unsigned char>(valid[i + 2]) == 0xA8 ||
                                static_cast<unsigned char>(valid[i + 2]) == 0xA9);
        if (control || separator)
            out += '?';
        else
            out.append(valid, i, n);
        i += n;
    }
    return out;
}

}  // namespace korvista::utf8
