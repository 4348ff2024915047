/*
 * Reads typed values from the system management controller over one connection and turns their
 * bytes into numbers. Well-formed requests pass through ensureOpen, which opens the connection on
 * first use and remembers a failure, so after one failed open they all answer none. readSMC asks
 * for a key's type and size and then for its bytes; a caller that already holds both can go
 * straight to readSMCBytes and hand the result to the static decoders, which need no connection.
 */
#include "KorvistaCore/Sampling/SMCClient.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include "Platform/Sensors/AppleSmc.hpp"

namespace korvista {

namespace {

// A key is exactly four bytes of UTF-8.
bool validKey(std::string_view key) {
    return key.size() == 4;
}

// Needs at least four bytes, which the callers check first. The lowest byte comes first: 00 00 80
// 3F gives the bits 0x3F800000, which is 1.0.
float littleEndianFloat(const std::vector<std::uint8_t>& data) {
    const std::uint32_t bits =
        static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
        static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
    return std::bit_cast<float>(bits);
}

// Takes the first `width` bytes, highest first; data must hold that many, and more than four would
// push the top ones out.
std::uint32_t bigEndian(const std::vector<std::uint8_t>& data, int width) {
    std::uint32_t v = 0;
    for (int i = 0; i < width; ++i) v = v << 8 | data[static_cast<std::size_t>(i)];
    return v;
}

}  // namespace

SMCClient::SMCClient(std::unique_ptr<platform::AppleSmcConnection> connection)
    : connection_(std::move(connection)) {}

SMCClient::~SMCClient() {
    if (open_ && connection_) connection_->close();
}

std::unique_ptr<SMCClient> SMCClient::system() {
    return std::make_unique<SMCClient>(platform::makeLinuxAppleSmcConnection());
}

bool SMCClient::ensureOpen() {
    if (open_) return true;
    // A failed open is final, so a machine without a controller costs one attempt per client.
    if (openAttempted_) return false;
    openAttempted_ = true;
    // Without a connection this stays false, so the requests may use connection_ unchecked once
    // ensureOpen has returned true.
    open_ = connection_ && connection_->open();
    return open_;
}

bool SMCClient::openSMC() {
    return ensureOpen();
}

std::optional<SMCClient::KeyInfo> SMCClient::smcKeyInfo(std::string_view key) {
    if (!validKey(key) || !ensureOpen()) return std::nullopt;
    const auto info = connection_->keyInfo(key);
    if (!info || info->size < 1 || info->size > platform::kSmcValueLimit) return std::nullopt;
    // Packing and unpacking makes the type exactly four characters, or empty when a byte is not
    // ASCII, which no decoder accepts.
    return KeyInfo{fourCCString(fourCC(info->type)), info->size};
}

std::optional<SMCClient::Value> SMCClient::readSMC(std::string_view key) {
    const auto info = smcKeyInfo(key);
    if (!info) return std::nullopt;
    auto data = readSMCBytes(key, info->size);
    if (!data) return std::nullopt;
    return Value{info->type, std::move(*data)};
}

std::optional<std::vector<std::uint8_t>> SMCClient::readSMCBytes(std::string_view key, std::uint32_t size) {
    if (!validKey(key) || size < 1 || size > platform::kSmcValueLimit || !ensureOpen()) return std::nullopt;
    auto bytes = connection_->value(key);
    if (!bytes) return std::nullopt;
    // The size asked for, whatever the key's own: cut, or filled with zeros.
    bytes->resize(size, 0);
    return bytes;
}

std::optional<std::string> SMCClient::smcKeyAtIndex(std::int64_t index) {
    // The range is checked before the cast below, which would otherwise wrap a large index onto
    // another key.
    if (index < 0 || index > 0xFFFFFFFF || !ensureOpen()) return std::nullopt;
    auto key = connection_->keyAtIndex(static_cast<std::uint32_t>(index));
    if (!key || key->size() != 4) return std::nullopt;
    for (const char c : *key)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) return std::nullopt;
    return key;
}

std::uint32_t SMCClient::fourCC(std::string_view text) {
    std::uint32_t code = 0;
    // Earlier bytes end up higher: "flt " becomes 0x666C7420. Past four bytes the first ones
    // overflow out and the last four remain.
    for (const char c : text) code = code * 256 + static_cast<unsigned char>(c);
    return code;
}

std::string SMCClient::fourCCString(std::uint32_t code) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) {
        const auto byte = static_cast<std::uint8_t>(code >> (8 * (3 - i)));
        if (byte >= 128) return {};
        out[static_cast<std::size_t>(i)] = static_cast<char>(byte);
    }
    return out;
}

std::optional<double> SMCClient::decodeSMC(std::string_view type, const std::vector<std::uint8_t>& data) {
    if (type == "flt ") {
        if (data.size() < 4) return std::nullopt;
        const double v = littleEndianFloat(data);
        if (!std::isfinite(v)) return std::nullopt;
        return v;
    }
    if (type == "sp78") {
        if (data.size() < 2) return std::nullopt;
        // The signed 16-bit step keeps values below zero: 0x1980 is 6528 / 256 = 25.5, and 0xFF80
        // is -128 / 256 = -0.5.
        return static_cast<double>(static_cast<std::int16_t>(bigEndian(data, 2))) / 256.0;
    }
    if (type == "ui8 ") {
        if (data.empty()) return std::nullopt;
        return static_cast<double>(data[0]);
    }
    if (type == "ui16") {
        if (data.size() < 2) return std::nullopt;
        return static_cast<double>(bigEndian(data, 2));
    }
    if (type == "ui32") {
        if (data.size() < 4) return std::nullopt;
        return static_cast<double>(bigEndian(data, 4));
    }
    return std::nullopt;
}

std::optional<double> SMCClient::fanRPM(std::string_view type, const std::vector<std::uint8_t>& data) {
    if (type == "flt ") {
        if (data.size() < 4) return std::nullopt;
        const double v = littleEndianFloat(data);
        // Unlike decodeSMC, a speed below zero counts as no reading.
        if (!std::isfinite(v) || v < 0) return std::nullopt;
        return v == 0 ? 0.0 : v;  // -0 reads as 0
    }
    if (type == "fpe2") {
        if (data.size() < 2) return std::nullopt;
        // The low two bits are the fraction: 0x1F40 is 8000, so 2000 rpm.
        return static_cast<double>(bigEndian(data, 2)) / 4.0;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> SMCClient::unsigned32(std::string_view type,
                                                   const std::vector<std::uint8_t>& data) {
    if (type != "ui32" || data.size() < 4) return std::nullopt;
    return bigEndian(data, 4);
}

}  // namespace korvista
