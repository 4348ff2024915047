/*
 * Reads graphics cards and compute accelerators from sysfs, and the use their clients make of them
 * from the fdinfo texts in /proc. Both kinds of client go through forEachDrmClient, which finds
 * descriptors by the node they point to, has parseDrmFdinfo read each text and passes each client
 * on once; drmClients and accelClients then keep only those that report engine time or memory.
 * Device names come from a separate search of the PCI id database. Nothing is kept between calls.
 */
#include "Platform/Graphics/Drm.hpp"

#include <algorithm>
#include <cctype>
#include <set>

#include "Platform/Base/Files.hpp"
#include "Platform/Base/ProcText.hpp"
#include "Platform/Processes/Processes.hpp"

namespace korvista::platform {

namespace {

// "card0", "accel1": the prefix and a number.
bool isNumbered(std::string_view name, std::string_view prefix) {
    // The bare prefix is refused here, as the digit test below would pass on an empty rest.
    if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// "0x1002" as written in sysfs.
std::optional<std::uint16_t> hexId(std::optional<std::string> text) {
    // Takes an optional so that the result of readLine can be handed in directly; an attribute
    // that is missing gives an absent id.
    if (!text) return std::nullopt;
    std::string_view t = text::trim(*text);
    if (t.starts_with("0x") || t.starts_with("0X")) t.remove_prefix(2);
    // At most four hex digits are let through, so the value below cannot overflow 16 bits.
    if (t.empty() || t.size() > 4) return std::nullopt;
    std::uint16_t value = 0;
    for (const char c : t) {
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                      : -1;
        if (digit < 0) return std::nullopt;
        // "1002" builds up as 0x1, 0x10, 0x100, 0x1002.
        value = static_cast<std::uint16_t>(value * 16 + digit);
    }
    return value;
}

// Four lower-case digits with leading zeros, the form the PCI id database uses for its keys: 0x2e
// gives "002e". The digits are filled in from the right, lowest four bits first.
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
    // The first copy that can be read is used alone; the others are not searched when an entry is
    // missing from it.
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
        // A line without a leading tab starts a new top-level entry, which also ends the block of
        // the vendor before it.
        if (line.front() != '\t') {
            if (inVendor) return std::nullopt;  // the vendor's block ended without the device
            // A vendor line is the four-digit id, two spaces and the name, so the name starts at
            // offset 6.
            if (line.starts_with(vendorKey) && line.size() > 6 && line[4] == ' ') {
                if (!device) return std::string(text::trim(line.substr(6)));
                inVendor = true;
            }
            continue;
        }
        if (!inVendor || line.size() < 7 || line[1] == '\t') continue;  // subsystem lines have two tabs
        // Device lines have the same layout shifted by their tab: the id is at offsets 1 to 4 and
        // the name starts at 7. The dereference of device is sound because inVendor is set only
        // when a device was asked for.
        if (line.substr(1, 4) == hex4(*device) && line[5] == ' ')
            return std::string(text::trim(line.substr(7)));
    }
    return std::nullopt;
}

// "103424 KiB": bytes by default, or in KiB, MiB or GiB.
std::optional<std::uint64_t> memoryAmount(std::string_view value) {
    const auto f = text::fields(value);
    if (f.empty() || f.size() > 2) return std::nullopt;
    const auto number = text::integer<std::uint64_t>(f[0]);
    if (!number) return std::nullopt;
    // A number without a unit is already in bytes.
    if (f.size() == 1) return number;
    const int shift = f[1] == "KiB" ? 10 : f[1] == "MiB" ? 20 : f[1] == "GiB" ? 30 : -1;
    if (shift < 0) return std::nullopt;
    // "103424 KiB" is 103424 << 10 = 105906176 bytes.
    return *number << shift;
}

}  // namespace

std::vector<DrmCard> drmCards(const FsRoot& root) {
    std::vector<DrmCard> out;
    for (const auto& name : root.list("/sys/class/drm")) {
        if (!isNumbered(name, "card")) continue;
        const std::string device = "/sys/class/drm/" + name + "/device";
        DrmCard card;
        card.name = name;
        // The driver entry is a link to the driver's folder, whose last part is the driver's name.
        if (const auto driver = root.readLink(device + "/driver")) card.driver = baseName(*driver);
        card.vendorId = hexId(root.readLine(device + "/vendor"));
        card.deviceId = hexId(root.readLine(device + "/device"));
        // Attributes that this driver does not publish leave their fields absent, which stays
        // distinct from a reading of zero.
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

std::optional<DrmFdinfo> parseDrmFdinfo(std::string_view content) {
    DrmFdinfo info;
    bool isDrm = false;
    // Resident and total figures are summed apart, because which of them counts is known only
    // after the last line.
    std::uint64_t resident = 0, total = 0;
    bool hasResident = false, hasTotal = false;
    for (const auto line : text::lines(content)) {
        const auto colon = line.find(':');
        // Lines without a colon are no key and value pair. The key is compared untrimmed, the
        // value trimmed.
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
        } else if (key.starts_with("drm-resident-") || key.starts_with("drm-memory-")) {
            if (const auto bytes = memoryAmount(value)) {
                resident += *bytes;
                hasResident = true;
            }
        } else if (key.starts_with("drm-total-")) {
            if (const auto bytes = memoryAmount(value)) {
                total += *bytes;
                hasTotal = true;
            }
        } else if (key.starts_with("drm-engine-") && !key.starts_with("drm-engine-capacity-")) {
            // "drm-engine-gfx:	123456 ns"
            const auto f = text::fields(value);
            // Only an amount followed by "ns" is added, so engine keys with another unit do not
            // distort the time.
            if (f.size() != 2 || f[1] != "ns") continue;
            if (const auto nanos = text::integer<std::uint64_t>(f[0])) {
                info.engineNanos += *nanos;
                // Set even when the time is 0, which tells an idle client from one whose driver
                // reports no engine time.
                info.hasEngineTime = true;
            }
        }
    }
    // fdinfo exists for every open file, and the drm-driver line is what marks a DRM client.
    if (!isDrm) return std::nullopt;
    info.hasMemory = hasResident || hasTotal;
    // A resident sum of 0 still wins over the total: the choice depends on whether a figure was
    // given, not on its size.
    info.memoryBytes = hasResident ? resident : total;
    return info;
}

void forEachDrmClient(const FsRoot& root, std::string_view devicePrefix,
                      const std::function<void(std::int32_t, const std::string&, const DrmFdinfo&)>& each) {
    // Client keys already passed on. The key includes the device, so the same client id on two
    // cards makes two clients.
    std::set<std::string> seen;
    for (const auto pid : procPids(root)) {
        const std::string entry = std::to_string(pid);
        const std::string folder = "/proc/" + entry;
        for (const auto& fd : root.list(folder + "/fd")) {
            const auto target = root.readLink(folder + "/fd/" + fd);
            // The link is checked first, so fdinfo is read only for descriptors of the wanted
            // devices.
            if (!target || !target->starts_with(devicePrefix)) continue;
            const auto fdinfo = root.read(folder + "/fdinfo/" + fd, 65536);
            if (!fdinfo) continue;
            const auto info = parseDrmFdinfo(*fdinfo);
            if (!info) continue;
            // Without a client id every descriptor counts as its own client.
            const std::string client =
                info->pdev + "/" + (info->clientId.empty() ? "pid" + entry + "-fd" + fd : info->clientId);
            // The first holder met keeps the client, so the pid passed on depends on the order in
            // which procPids lists the processes. Without a client id or pdev, descriptor 7 of
            // process 812 has the key "/pid812-fd7".
            if (!seen.insert(client).second) continue;
            each(pid, client, *info);
        }
    }
}

std::vector<DrmClientTime> drmClients(const FsRoot& root) {
    std::vector<DrmClientTime> out;
    forEachDrmClient(root, "/dev/dri/",
                     [&](std::int32_t pid, const std::string& client, const DrmFdinfo& info) {
                         // Clients without engine time are left out rather than listed with 0.
                         if (info.hasEngineTime) out.push_back(DrmClientTime{pid, client, info.engineNanos});
                     });
    return out;
}

std::vector<AccelDevice> accelDevices(const FsRoot& root) {
    std::vector<AccelDevice> out;
    for (const auto& name : root.list("/sys/class/accel")) {
        if (!isNumbered(name, "accel")) continue;
        // The same layout as for a graphics card: the device link leads to the folder with the
        // driver link and the id files.
        const std::string device = "/sys/class/accel/" + name + "/device";
        AccelDevice d;
        d.name = name;
        if (const auto driver = root.readLink(device + "/driver")) d.driver = baseName(*driver);
        d.vendorId = hexId(root.readLine(device + "/vendor"));
        d.deviceId = hexId(root.readLine(device + "/device"));
        out.push_back(std::move(d));
    }
    return out;
}

std::vector<AccelClientMemory> accelClients(const FsRoot& root) {
    std::vector<AccelClientMemory> out;
    forEachDrmClient(root, "/dev/accel/",
                     [&](std::int32_t pid, const std::string& client, const DrmFdinfo& info) {
                         // A client that reports 0 bytes is listed; one that reports no memory
                         // figure is not.
                         if (info.hasMemory) out.push_back(AccelClientMemory{pid, client, info.memoryBytes});
                     });
    return out;
}

}  // namespace korvista::platform
