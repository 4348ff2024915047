#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The request for the drives' NVMe SMART / Health log pages, which the kernel hands out to root only, and its
// reply. The request names no device: the helper reads every NVMe namespace it finds itself.
namespace korvista::HelperDriveLogs {

// {"op":"nvmeLogs"}.
std::string request();
// Whether a frame is that request exactly: an object with the one key "op" and that value.
bool isRequest(std::string_view bytes);

// Whether a name is an NVMe namespace's block device name: "nvme<controller>n<namespace>", digits only.
bool isNamespaceName(std::string_view name);

// The reply: a compact JSON array of {"device":"nvme0n1","page":"<the 512 bytes as 1024 lower-case hex
// digits>"}, by device name.
std::string encode(const std::map<std::string, std::vector<std::uint8_t>>& pages);
// All pages or none: an element with another key, a device that is not a namespace's name or a page that is
// not 512 bytes of hex makes the whole reply undecodable.
std::optional<std::map<std::string, std::vector<std::uint8_t>>> decode(std::string_view bytes);

}  // namespace korvista::HelperDriveLogs
