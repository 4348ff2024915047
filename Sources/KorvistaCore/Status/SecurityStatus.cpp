#include "KorvistaCore/Status/SecurityStatus.hpp"

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include "Platform/Base/ProcText.hpp"

namespace korvista::SecurityStatus {
namespace {

using Kind = SecurityCheck::Kind;
using Level = SecurityCheck::Level;

constexpr const char* kNoAnswer = "Linux did not answer.";

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool has(const std::string& text, std::string_view word) {
    return text.find(word) != std::string::npos;
}

SecurityCheck unknown(Kind kind) {
    return {kind, Level::unknown, "Unknown", kNoAnswer};
}

SecurityCheck fileVault(Level level, const char* state) {
    if (level == Level::good)
        return {Kind::fileVault, level, state,
                "Everything on the disk is encrypted. A lost or stolen computer stays private."};
    return {Kind::fileVault, level, state, "Anyone holding this computer can read the disk."};
}

SecurityCheck sip(Level level, const char* state) {
    if (level == Level::good)
        return {Kind::sip, level, state,
                "Linux system files are protected from changes, even by apps with admin rights."};
    if (std::string_view(state) == "Partly off")
        return {Kind::sip, level, state, "Some system protections have been switched off by hand."};
    return {Kind::sip, level, state,
            "System files can be changed by any app with admin rights. Turn it back on from Recovery."};
}

SecurityCheck gatekeeper(bool on) {
    if (on)
        return {Kind::gatekeeper, Level::good, "On",
                "Downloaded apps are checked before they open for the first time."};
    return {Kind::gatekeeper, Level::warning, "Off", "Any app can open without being checked first."};
}

SecurityCheck firewallOn() {
    return {Kind::firewall, Level::good, "On", "Incoming connections are limited to apps you allowed."};
}
SecurityCheck firewallOff() {
    return {Kind::firewall, Level::warning, "Off",
            "Apps can accept connections from the network without asking."};
}

// The block device (major:minor) mounted at `mountPoint`, from mountinfo; the deepest mount wins.
std::optional<std::string> deviceOf(std::string_view mountinfo, std::string_view mountPoint) {
    std::optional<std::string> device;
    for (const auto line : platform::text::lines(mountinfo)) {
        const auto f = platform::text::fields(line);
        if (f.size() > 4 && f[4] == mountPoint) device = std::string(f[2]);
    }
    return device;
}

// Whether a device, or one it is built on (LVM on LUKS), is a LUKS mapping.
bool encrypted(const platform::FsRoot& root, const std::string& sysPath, int depth = 0) {
    if (depth > 8) return false;
    if (const auto uuid = root.readLine(sysPath + "/dm/uuid"); uuid && uuid->starts_with("CRYPT-"))
        return true;
    for (const auto& slave : root.list(sysPath + "/slaves"))
        if (encrypted(root, "/sys/class/block/" + slave, depth + 1)) return true;
    return false;
}

SecurityCheck readEncryption(const platform::FsRoot& root) {
    const auto mountinfo = root.read("/proc/self/mountinfo");
    if (!mountinfo) return unknown(Kind::fileVault);
    const auto rootDevice = deviceOf(*mountinfo, "/");
    if (!rootDevice) return unknown(Kind::fileVault);
    const auto homeDevice = deviceOf(*mountinfo, "/home").value_or(*rootDevice);
    for (const auto& device : {*rootDevice, homeDevice})
        if (!encrypted(root, "/sys/dev/block/" + device)) return fileVault(Level::warning, "Off");
    return fileVault(Level::good, "On");
}

SecurityCheck readSecureBoot(const platform::FsRoot& root) {
    if (!root.exists("/sys/firmware/efi")) return unknown(Kind::sip);
    const auto var = root.read("/sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c");
    // Four bytes of attributes, then the value.
    const bool secureBoot = var && var->size() >= 5 && (*var)[4] == 1;
    if (!secureBoot) return sip(Level::warning, "Off");
    const auto lockdown = root.readLine("/sys/kernel/security/lockdown").value_or("");
    const bool locked =
        lockdown.find('[') != std::string::npos && lockdown.find("[none]") == std::string::npos;
    return locked ? sip(Level::good, "On") : sip(Level::warning, "Partly off");
}

SecurityCheck readConfinement(const platform::FsRoot& root) {
    const bool apparmor = root.readLine("/sys/module/apparmor/parameters/enabled").value_or("") == "Y";
    const bool selinux = root.readLine("/sys/fs/selinux/enforce").value_or("") == "1";
    return gatekeeper(apparmor || selinux);
}

SecurityCheck readFirewall(const platform::FsRoot& root, platform::ServiceManager* services) {
    const auto ufw = root.read("/etc/ufw/ufw.conf");
    if (ufw) {
        for (const auto line : platform::text::lines(*ufw)) {
            const auto t = platform::text::trim(line);
            if (t == "ENABLED=yes" || t == "ENABLED=\"yes\"") return firewallOn();
        }
    }
    const auto units =
        services != nullptr ? services->units() : std::map<std::string, platform::UnitRuntime>{};
    for (const char* unit : {"firewalld.service", "nftables.service", "ufw.service"}) {
        const auto it = units.find(unit);
        // ufw's unit only loads its rules; without ENABLED=yes it leaves the firewall open.
        if (it != units.end() && it->second.activeState == "active" &&
            std::string_view(unit) != "ufw.service")
            return firewallOn();
    }
    if (units.empty() && !ufw) return unknown(Kind::firewall);
    return firewallOff();
}

}  // namespace

std::vector<SecurityCheck> read(const platform::FsRoot& root, platform::ServiceManager* services) {
    return {readEncryption(root), readSecureBoot(root), readConfinement(root), readFirewall(root, services)};
}

std::vector<SecurityCheck> readThisMachine() {
    const auto manager = platform::makeSystemdManager(true, {}, 8);
    return read(platform::FsRoot::system(), manager.get());
}

SecurityCheck parseFileVault(std::string_view output) {
    const auto t = lower(output);
    if (has(t, "encryption in progress"))
        return {Kind::fileVault, Level::warning, "Encrypting",
                "The disk is being encrypted. It is protected once this finishes."};
    if (has(t, "decryption in progress"))
        return {Kind::fileVault, Level::warning, "Decrypting",
                "FileVault is being turned off and the disk is being decrypted."};
    if (has(t, "filevault is on")) return fileVault(Level::good, "On");
    if (has(t, "filevault is off")) return fileVault(Level::warning, "Off");
    return unknown(Kind::fileVault);
}

SecurityCheck parseSIP(std::string_view output) {
    const auto t = lower(output);
    if (!has(t, "status:")) return unknown(Kind::sip);
    if (has(t, "custom configuration") || has(t, "unknown")) return sip(Level::warning, "Partly off");
    if (has(t, "status: enabled")) return sip(Level::good, "On");
    if (has(t, "status: disabled")) return sip(Level::warning, "Off");
    return unknown(Kind::sip);
}

SecurityCheck parseGatekeeper(std::string_view output) {
    const auto t = lower(output);
    if (has(t, "assessments enabled")) return gatekeeper(true);
    if (has(t, "assessments disabled")) return gatekeeper(false);
    return unknown(Kind::gatekeeper);
}

SecurityCheck parseFirewall(std::string_view output) {
    const auto t = lower(output);
    if (has(t, "state = 0") || has(t, "firewall is disabled")) return firewallOff();
    if (has(t, "state = 2"))
        return {Kind::firewall, Level::good, "Blocking all",
                "All incoming connections are blocked, except for basic system services."};
    if (has(t, "state = 1") || has(t, "firewall is enabled")) return firewallOn();
    return unknown(Kind::firewall);
}

}  // namespace korvista::SecurityStatus
