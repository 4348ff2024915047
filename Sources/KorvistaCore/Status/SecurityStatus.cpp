/*
 * Rates four security settings and puts each result into a SecurityCheck with a level, a short
 * state and a sentence. Two paths lead to the same small builders: read() goes through system
 * files, the service manager and, as the last resort, nft's output, while the parse functions rate
 * a text handed to them. Nothing is kept between calls; the file root, the manager and the rule
 * runner are passed down from read(). The encryption, Secure Boot and firewall readers have an
 * unknown result beside on and off, so that a source that gives no answer need not look like a
 * setting that is off.
 */
#include "KorvistaCore/Status/SecurityStatus.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "Platform/Base/AsciiText.hpp"
#include "Platform/Base/ProcText.hpp"

namespace korvista::SecurityStatus {
namespace {

using Kind = SecurityCheck::Kind;
using Level = SecurityCheck::Level;

constexpr const char* kNoAnswer = "Linux did not answer.";

bool has(const std::string& text, std::string_view word) {
    return text.find(word) != std::string::npos;
}

SecurityCheck unknown(Kind kind) {
    return {kind, Level::unknown, "Unknown", kNoAnswer};
}

SecurityCheck encryption(Level level, const char* state) {
    if (level == Level::good)
        return {Kind::fileVault, level, state,
                "The system and your home folder are encrypted with LUKS. A lost or stolen computer stays "
                "private."};
    return {Kind::fileVault, level, state,
            "Anyone holding this computer can read the disk. Linux encrypts it with LUKS, which is chosen "
            "when the system is installed."};
}

// Below the good level the state text also picks the sentence: exactly "Partly off" gives the one
// about lockdown, other texts the one about unsigned boot loaders. A caller that rewords that
// state changes the detail with it.
SecurityCheck secureBoot(Level level, const char* state) {
    if (level == Level::good)
        return {Kind::sip, level, state,
                "The firmware starts only signed boot loaders and kernels, and the kernel's lockdown keeps "
                "even root from changing the running kernel."};
    if (std::string_view(state) == "Partly off")
        return {Kind::sip, level, state,
                "Secure Boot is on, but the kernel's lockdown is off, so root can still change the running "
                "kernel."};
    return {Kind::sip, level, state,
            "The firmware starts any boot loader and kernel, signed or not. Turn Secure Boot on in the "
            "firmware setup when the computer starts."};
}

// An empty detail selects the general sentence for on or off; readConfinement() passes its own
// where it knows which system is active.
SecurityCheck confinement(bool on, std::string_view detail = {}) {
    if (on)
        return {Kind::gatekeeper, Level::good, "On",
                detail.empty() ? "Programs with a security profile can only reach what their profile allows."
                               : std::string(detail)};
    return {Kind::gatekeeper, Level::warning, "Off",
            detail.empty() ? "Neither AppArmor nor SELinux is active, so every program can reach whatever "
                             "your account can."
                           : std::string(detail)};
}

SecurityCheck firewallOn(std::string_view name = {}) {
    if (name.empty())
        return {Kind::firewall, Level::good, "On",
                "Incoming connections are limited to what its rules allow."};
    return {Kind::firewall, Level::good, "On",
            std::string(name) + " is active: incoming connections are limited to what its rules allow."};
}
SecurityCheck firewallOff(bool ufwInstalled = false) {
    return {Kind::firewall, Level::warning, "Off",
            ufwInstalled ? "Programs can accept connections from the network without asking. ufw is "
                           "installed but off; `sudo ufw enable` turns it on."
                         : "Programs can accept connections from the network without asking: no firewall "
                           "(ufw, firewalld or nftables) is active."};
}

// The block device (major:minor) mounted at `mountPoint`, from mountinfo; the deepest mount wins.
std::optional<std::string> deviceOf(std::string_view mountinfo, std::string_view mountPoint) {
    std::optional<std::string> device;
    for (const auto line : platform::text::lines(mountinfo)) {
        const auto f = platform::text::fields(line);
        // Field 2 is the device and field 4 the mount point: "29 1 253:0 / / rw" gives "253:0" for
        // "/". Later matches overwrite earlier ones, so the last mount listed at the same place
        // counts.
        if (f.size() > 4 && f[4] == mountPoint) device = std::string(f[2]);
    }
    return device;
}

// Whether a device, or one it is built on (LVM on LUKS), is a LUKS mapping.
bool encrypted(const platform::FsRoot& root, const std::string& sysPath, int depth = 0) {
    // Bounds the recursion: the device itself and at most eight layers below it are looked at.
    if (depth > 8) return false;
    if (const auto uuid = root.readLine(sysPath + "/dm/uuid"); uuid && uuid->starts_with("CRYPT-"))
        return true;
    // For LVM on LUKS the volume's own uuid does not start with "CRYPT-", but its slaves folder
    // lists a device such as dm-0 whose uuid does, so the second call answers true.
    for (const auto& slave : root.list(sysPath + "/slaves"))
        if (encrypted(root, "/sys/class/block/" + slave, depth + 1)) return true;
    return false;
}

SecurityCheck readEncryption(const platform::FsRoot& root) {
    const auto mountinfo = root.read("/proc/self/mountinfo");
    if (!mountinfo) return unknown(Kind::fileVault);
    const auto rootDevice = deviceOf(*mountinfo, "/");
    if (!rootDevice) return unknown(Kind::fileVault);
    // A /home without a mount of its own lies on the root device, which is then simply checked
    // twice. Both devices must be encrypted for "On"; the first that is not decides for "Off".
    const auto homeDevice = deviceOf(*mountinfo, "/home").value_or(*rootDevice);
    for (const auto& device : {*rootDevice, homeDevice})
        if (!encrypted(root, "/sys/dev/block/" + device)) return encryption(Level::warning, "Off");
    return encryption(Level::good, "On");
}

SecurityCheck readSecureBoot(const platform::FsRoot& root) {
    if (!root.exists("/sys/firmware/efi"))
        return {Kind::sip, Level::unknown, "Not available",
                "The computer started without UEFI firmware, which Secure Boot needs."};
    const auto var = root.read("/sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c");
    // Without efivarfs mounted the variables cannot be read at all; that says nothing about Secure Boot.
    if (!var && root.list("/sys/firmware/efi/efivars").empty()) return unknown(Kind::sip);
    // Four bytes of attributes, then the value.
    const bool on = var && var->size() >= 5 && (*var)[4] == 1;
    // A variable that is missing while others are listed, is shorter than five bytes or holds
    // another value than 1 counts as off.
    if (!on) return secureBoot(Level::warning, "Off");
    const auto lockdown = root.readLine("/sys/kernel/security/lockdown").value_or("");
    // The kernel puts the active mode in brackets: "none [integrity] confidentiality" is locked,
    // "[none] integrity confidentiality" is not. An unreadable file becomes an empty text without
    // a bracket and counts as not locked.
    const bool locked =
        lockdown.find('[') != std::string::npos && lockdown.find("[none]") == std::string::npos;
    return locked ? secureBoot(Level::good, "On") : secureBoot(Level::warning, "Partly off");
}

SecurityCheck readConfinement(const platform::FsRoot& root) {
    if (root.readLine("/sys/module/apparmor/parameters/enabled").value_or("") == "Y")
        return confinement(true,
                           "AppArmor is active: programs with a profile can only reach the files and actions "
                           "their profile allows.");
    // Asked only when AppArmor is not enabled. An absent file equals neither "1" nor "0", so it
    // falls through to the general sentence that neither system is active.
    const auto selinux = root.readLine("/sys/fs/selinux/enforce");
    if (selinux == "1")
        return confinement(true,
                           "SELinux is enforcing: programs can only reach the files and actions its policy "
                           "allows.");
    if (selinux == "0")
        return confinement(
            false, "SELinux is in permissive mode: it logs what its policy forbids but blocks nothing.");
    return confinement(false);
}

// Whether a listed ruleset filters what comes in: a chain on the input hook that drops by default or holds
// a drop or reject rule.
bool filtersInput(std::string_view ruleset) {
    // The last two flags describe the chain being read and are cleared at each new one, so a drop
    // in an output chain cannot count for an input chain. The verdict falls at the chain's closing
    // brace, when all its lines have been seen.
    bool inChain = false, input = false, filters = false;
    for (const auto line : platform::text::lines(ruleset)) {
        const auto t = platform::text::trim(line);
        if (t.starts_with("chain ")) {
            inChain = true;
            input = filters = false;
        } else if (inChain && t == "}") {
            if (input && filters) return true;
            inChain = false;
        } else if (inChain) {
            // The hook and the policy may share a line: "type filter hook input priority filter;
            // policy drop;" sets both flags at once.
            if (t.find("hook input") != std::string_view::npos) input = true;
            if (t.find("policy drop") != std::string_view::npos) filters = true;
            std::size_t at = 0;
            // Cuts the line at spaces and semicolons and compares whole words, so "tcp dport 23
            // drop" matches while a log prefix with "dropped" does not. When no separator is left,
            // the minimum turns npos into the line's length, and the step past it ends the loop.
            while (at < t.size()) {
                const auto end = std::min(t.find_first_of(" ;", at), t.size());
                const auto word = t.substr(at, end - at);
                if (word == "drop" || word == "reject") filters = true;
                at = end + 1;
            }
        }
    }
    return false;
}

// The firewall as the kernel's own rules tell, when nothing else told. A failure says what failed: the
// tool is missing, the kernel refused someone who is not root, or nft's own message.
SecurityCheck kernelRules(const KernelRules& rules) {
    const auto ran = rules.run("/usr/sbin/nft", {"list", "ruleset"}, 8);
    // A listing that could be read settles the matter either way; the explanations below are for a
    // run that failed.
    if (ran.succeeded()) return filtersInput(ran.output) ? firewallOn("nftables") : firewallOff();
    std::string why;
    const auto lowered = ascii::lowered(ran.output);
    // Compares the raw output, not the lowered copy, because the system's error text has capitals
    // of its own. The status must be -1 as well, so an nft that ran and ended with a similar
    // message is not taken for a missing one.
    if (ran.status == -1 && ran.output.ends_with(std::strerror(ENOENT))) {
        why = "nft, which reads the kernel's own rules, is not installed.";
    } else if (ran.status != -1 && !rules.asRoot &&
               (has(lowered, "operation not permitted") || has(lowered, "permission denied"))) {
        why = "The kernel's own rules (nft list ruleset) can only be read as root.";
    } else {
        std::string message;
        // Only the first line with text is quoted; without one the sentence gives the exit status.
        for (const auto line : platform::text::lines(ran.output))
            if (const auto t = platform::text::trim(line); !t.empty()) {
                message = std::string(t);
                break;
            }
        why = message.empty() ? "nft list ruleset ended with status " + std::to_string(ran.status) + "."
                              : "nft list ruleset failed: " + message;
    }
    return {Kind::firewall, Level::unknown, "Unknown",
            "ufw is not set up here (no /etc/ufw/ufw.conf) and systemd did not list its services, so whether "
            "firewalld or nftables runs is not known. " +
                why};
}

// The sources are asked in turn and the first that shows an active firewall decides: ufw's
// configuration, then the two services, then the kernel's rules if neither of the others could
// tell.
SecurityCheck readFirewall(const platform::FsRoot& root, platform::ServiceManager* services,
                           const KernelRules& rules) {
    const auto ufw = root.read("/etc/ufw/ufw.conf");
    if (ufw) {
        for (const auto line : platform::text::lines(*ufw)) {
            const auto t = platform::text::trim(line);
            // The whole trimmed line must match, so a commented "#ENABLED=yes" does not count.
            if (t == "ENABLED=yes" || t == "ENABLED=\"yes\"") return firewallOn("ufw");
        }
    }
    // No manager and a manager that lists nothing both give an empty map, which is read below as
    // no answer, not as proof that no service runs.
    const auto units =
        services != nullptr ? services->units() : std::map<std::string, platform::UnitRuntime>{};
    // ufw's unit only loads its rules; without ENABLED=yes it leaves the firewall open.
    for (const auto& [unit, name] :
         {std::pair{"firewalld.service", "firewalld"}, std::pair{"nftables.service", "nftables"}}) {
        const auto it = units.find(unit);
        if (it != units.end() && it->second.activeState == "active") return firewallOn(name);
    }
    // Not known is not off: the kernel's rules are asked, and a failure says which sources were asked.
    if (units.empty() && !ufw) return kernelRules(rules);
    // The flag only changes the advice: with ENABLED=no in ufw.conf and neither service active,
    // the text names the command that turns ufw on.
    return firewallOff(ufw.has_value());
}

}  // namespace

KernelRules KernelRules::thisProcess() {
    KernelRules rules;
    // The effective user is asked, as that is the one whose rights a started nft gets.
    rules.asRoot = ::geteuid() == 0;
    return rules;
}

std::vector<SecurityCheck> read(const platform::FsRoot& root, platform::ServiceManager* services,
                                const KernelRules& rules) {
    // The braces fix both the order of the results and the order of the work, left to right, so
    // the firewall, which may wait for services and nft, is read last.
    return {readEncryption(root), readSecureBoot(root), readConfinement(root),
            readFirewall(root, services, rules)};
}

std::vector<SecurityCheck> readThisMachine() {
    // The manager is owned here and lent to read() as a plain pointer, so it has to live until
    // that call returns.
    const auto manager = platform::makeSystemdManager(true, {}, 8);
    return read(platform::FsRoot::system(), manager.get());
}

SecurityCheck parseFileVault(std::string_view output) {
    const auto t = ascii::lowered(output);
    // Progress is tested before the on and off texts, since an output can hold both: "FileVault is
    // On. Encryption in progress" has to give "Encrypting", not "On".
    if (has(t, "encryption in progress"))
        return {Kind::fileVault, Level::warning, "Encrypting",
                "The disk is being encrypted. It is protected once this finishes."};
    if (has(t, "decryption in progress"))
        return {Kind::fileVault, Level::warning, "Decrypting",
                "Disk encryption is being turned off and the disk is being decrypted."};
    if (has(t, "filevault is on")) return encryption(Level::good, "On");
    if (has(t, "filevault is off")) return encryption(Level::warning, "Off");
    return unknown(Kind::fileVault);
}

SecurityCheck parseSIP(std::string_view output) {
    const auto t = ascii::lowered(output);
    if (!has(t, "status:")) return unknown(Kind::sip);
    // Comes before the enabled test, so that "status: enabled (Custom Configuration)" is rated
    // "Partly off" and not "On".
    if (has(t, "custom configuration") || has(t, "unknown")) return secureBoot(Level::warning, "Partly off");
    if (has(t, "status: enabled")) return secureBoot(Level::good, "On");
    if (has(t, "status: disabled")) return secureBoot(Level::warning, "Off");
    return unknown(Kind::sip);
}

SecurityCheck parseGatekeeper(std::string_view output) {
    const auto t = ascii::lowered(output);
    if (has(t, "assessments enabled")) return confinement(true);
    if (has(t, "assessments disabled")) return confinement(false);
    return unknown(Kind::gatekeeper);
}

SecurityCheck parseFirewall(std::string_view output) {
    const auto t = ascii::lowered(output);
    if (has(t, "state = 0") || has(t, "firewall is disabled")) return firewallOff();
    // Tested before the enabled texts: an output with both "Firewall is enabled" and "State = 2"
    // must give "Blocking all", which the next test would turn into a plain "On".
    if (has(t, "state = 2"))
        return {Kind::firewall, Level::good, "Blocking all",
                "All incoming connections are blocked, except for basic system services."};
    if (has(t, "state = 1") || has(t, "firewall is enabled")) return firewallOn();
    return unknown(Kind::firewall);
}

}  // namespace korvista::SecurityStatus
