/*
 * Puts one request and its reply into JSON text and reads them back, carrying binary pages as hex
 * digits. The asking side sends what request() gives and hands the answer to decode(); the
 * answering side tests a frame with isRequest() and builds its reply with encode(). No state is
 * kept between calls, and text that does not parse comes back as false or nullopt, not as an
 * exception.
 */
#include "HelperShared/HelperDriveLogs.hpp"

#include <nlohmann/json.hpp>

#include "KorvistaCore/Util/Json.hpp"

namespace korvista::HelperDriveLogs {

namespace {

constexpr std::string_view kOp = "nvmeLogs";
constexpr std::size_t kPageBytes = 512;
constexpr std::string_view kHexDigits = "0123456789abcdef";

bool digitsOnly(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<std::vector<std::uint8_t>> bytesOfHex(std::string_view hex) {
    // Testing the length first keeps hex[i + 1] below in bounds and gives every result exactly
    // kPageBytes bytes.
    if (hex.size() != 2 * kPageBytes) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(kPageBytes);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const auto high = kHexDigits.find(hex[i]);
        const auto low = kHexDigits.find(hex[i + 1]);
        if (high == std::string_view::npos || low == std::string_view::npos) return std::nullopt;
        // For "a7", high is 10 and low is 7, so the byte is 10 * 16 + 7 = 167.
        out.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return out;
}

}  // namespace

std::string request() {
    nlohmann::ordered_json o;
    o["op"] = kOp;
    return json::write(o);
}

bool isRequest(std::string_view bytes) {
    const auto doc = nlohmann::json::parse(bytes, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || doc.size() != 1) return false;
    const auto op = doc.find("op");
    return op != doc.end() && op->is_string() && op->get<std::string>() == kOp;
}

bool isNamespaceName(std::string_view name) {
    if (!name.starts_with("nvme")) return false;
    // "nvme0n1" leaves "0n1", split into "0" and "1". A partition such as "nvme0n1p2" leaves "1p2"
    // after the 'n' and is refused.
    name.remove_prefix(4);
    const auto n = name.find('n');
    return n != std::string_view::npos && digitsOnly(name.substr(0, n)) && digitsOnly(name.substr(n + 1));
}

std::string encode(const std::map<std::string, std::vector<std::uint8_t>>& pages) {
    auto array = nlohmann::ordered_json::array();
    // A page is written at whatever length it has, but decode() refuses a whole reply over one
    // page that is not 512 bytes.
    for (const auto& [device, page] : pages) {
        std::string hex;
        hex.reserve(page.size() * 2);
        for (const auto byte : page) {
            hex += kHexDigits[byte >> 4];
            hex += kHexDigits[byte & 0x0f];
        }
        nlohmann::ordered_json o;
        o["device"] = device;
        o["page"] = std::move(hex);
        array.push_back(std::move(o));
    }
    return json::write(array);
}

std::optional<std::map<std::string, std::vector<std::uint8_t>>> decode(std::string_view bytes) {
    const auto doc = nlohmann::json::parse(bytes, nullptr, false);
    if (doc.is_discarded() || !doc.is_array()) return std::nullopt;
    std::map<std::string, std::vector<std::uint8_t>> out;
    for (const auto& o : doc) {
        if (!o.is_object() || o.size() != 2) return std::nullopt;
        const auto device = o.find("device");
        const auto page = o.find("page");
        if (device == o.end() || page == o.end() || !device->is_string() || !page->is_string())
            return std::nullopt;
        const auto name = device->get<std::string>();
        if (!isNamespaceName(name)) return std::nullopt;
        auto read = bytesOfHex(page->get<std::string>());
        if (!read) return std::nullopt;
        // A device listed twice keeps its last page.
        out[name] = std::move(*read);
    }
    return out;
}

}  // namespace korvista::HelperDriveLogs
