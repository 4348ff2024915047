#include "Platform/Graphics/Drm.hpp"

#include <algorithm>
#include <cctype>
#include <set>

#include "Platform/Base/Files.hpp"
#include "Platform/Base/ProcText.hpp"

namespace korvista::platform {

namespace {

bool isCardName(std::string_view name) {
    if (!name.starts_with("card") || name.size() == 4) return false;
    return std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "0x1002" as written in sysfs.
std::optional<std::uint16_t> hexId(std::optional<std::string> text) {
    if (!text) return std::nullopt;
    std::string_view t = text::trim(*text);
    if (t.starts_with("0x") || t.starts_with("0X")) t.remove_prefix(2);
    if (t.empty() || t.size() > 4) return std::nullopt;
    std::uint16_t value = 0;
    for (const char c : t) {
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                      : -1;
        if (digit < 0) return std::nullopt;
        value = static_cast<std::uint16_t>(value * 16 + digit);
    }
    return value;
}

std::string hex4(std::uint16_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(4, '0');
    for (int i = 3; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = digits[value & 0xf];
        value = static_cast<std::uint16_t>(value >> 4);
    }
    return out;
}

std::optional<std::string> pciIds(const FsRoot& root) {
    for (const char* path : {"/usr/share/hwdata/pci.ids", "/usr/share/misc/pci.ids", "/usr/share/pci.ids"})
        if (auto text = root.read(path)) return text;
    return std::nullopt;
}

// The name of the vendor line, and (with `device`) of the device line below it.
std::optional<std::string> lookUpPci(const FsRoot& root, std::uint16_t vendor,
                                     std::optional<std::uint16_t> device) {
    const auto ids = pciIds(root);
    if (!ids) return std::nullopt;
    const std::string vendorKey = hex4(vendor);
    bool inVendor = false;
    for (const auto line : text::lines(*ids)) {
        if (line.empty() || line.front() == '#') continue;
        if (line.front() != '\t') {
            if (inVendor) return std::nullopt;  // the vendor's block ended without the device
            if (line.starts_with(vendorKey) && line.size() > 6 && line[4] == ' ') {
                if (!device) return std::string(text::trim(line.substr(6)));
                inVendor = true;
            }
            continue;
        }
        if (!inVendor || line.size() < 7 || line[1] == '\t') continue;  // subsystem lines have two tabs
        if (line.substr(1, 4) == hex4(*device) && line[5] == ' ')
            return std::string(text::trim(line.substr(7)));
    }
    return std::nullopt;
}

}  // namespace

std::vector<DrmCard> drmCards(const FsRoot& root) {
    std::vector<DrmCard> out;
    for (const auto& name : root.list("/sys/class/drm")) {
        if (!isCardName(name)) continue;
        const std::string device = "/sys/class/drm/" + name + "/device";
        DrmCard card;
        card.name = name;
        if (const auto driver = root.readLink(device + "/driver")) card.driver = baseName(*driver);
        card.vendorId = hexId(root.readLine(device + "/vendor"));
        card.deviceId = hexId(root.readLine(device + "/device"));
        if (const auto busy = root.readLine(device + "/gpu_busy_percent"))
            card.busyPercent = text::decimal(text::trim(*busy));
        if (const auto used = root.readLine(device + "/mem_info_vram_used"))
            card.vramUsed = text::integer<std::uint64_t>(text::trim(*used));
        out.push_back(std::move(card));
    }
    return out;
}

std::optional<std::string> pciDeviceName(const FsRoot& root, std::uint16_t vendor, std::uint16_t device) {
    return lookUpPci(root, vendor, device);
}

std::optional<std::string> pciVendorName(const FsRoot& root, std::uint16_t vendor) {
    return lookUpPci(root, vendor, std::nullopt);
}

std::optional<DrmFdinfo> parseDrmFdinfo(std::string_view content) {
    DrmFdinfo info;
    bool isDrm = false;
    for (const auto line : text::lines(content)) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const auto key = line.substr(0, colon);
        const auto value = text::trim(line.substr(colon + 1));
        if (key == "drm-driver") {
            info.driver = std::string(value);
            isDrm = true;
        } else if (key == "drm-pdev") {
            info.pdev = std::string(value);
        } else if (key == "drm-client-id") {
            info.clientId = std::string(value);
        } else if (key.starts_with("drm-engine-") && !key.starts_with("drm-engine-capacity-")) {
            // "drm-engine-gfx:	123456 ns"
            const auto f = text::fields(value);
            if (f.size() != 2 || f[1] != "ns") continue;
            if (const auto nanos = text::integer<std::uint64_t>(f[0])) {
                info.engineNanos += *nanos;
                info.hasEngineTime = true;
            }
        }
    }
    if (!isDrm) return std::nullopt;
    return info;
}

std::vector<DrmClientTime> drmClients(const FsRoot& root) {
    std::vector<DrmClientTime> out;
    std::set<std::string> seen;
    std::vector<std::pair<std::int32_t, std::string>> pids;
    for (const auto& entry : root.list("/proc"))
        if (const auto pid = text::integer<std::int32_t>(entry); pid && *pid > 0)
            pids.emplace_back(*pid, entry);
    std::sort(pids.begin(), pids.end());  // lowest pid first, whatever the listing's text order
    for (const auto& [pid, entry] : pids) {
        const std::string folder = "/proc/" + entry;
        for (const auto& fd : root.list(folder + "/fd")) {
            const auto target = root.readLink(folder + "/fd/" + fd);
            if (!target || !target->starts_with("/dev/dri/")) continue;
            const auto fdinfo = root.read(folder + "/fdinfo/" + fd, 65536);
            if (!fdinfo) continue;
            const auto info = parseDrmFdinfo(*fdinfo);
            if (!info || !info->hasEngineTime) continue;
            // Without a client id every descriptor counts as its own client.
            std::string client =
                info->pdev + "/" + (info->clientId.empty() ? "pid" + entry + "-fd" + fd : info->clientId);
            if (!seen.insert(client).second) continue;
            out.push_back(DrmClientTime{pid, std::move(client), info->engineNanos});
        }
    }
    return out;
}

}  // namespace korvista::platform
