#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "KorvistaCore/Status/SecurityStatus.hpp"
#include "Support/FakeSystemd.hpp"
#include "Support/TempTree.hpp"

namespace korvista {
namespace {

using Level = SecurityCheck::Level;
using Kind = SecurityCheck::Kind;

// nft as this machine has it in none of these tests: not installed.
SecurityStatus::KernelRules noNft() {
    return {[](const std::string& path, const std::vector<std::string>&, double) {
                return ToolRunner::Result{-1, path + ": " + std::strerror(ENOENT), false};
            },
            false};
}

const std::string kSecureBoot = "/sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c";

// A machine with / on dm-0 (LVM) and /home on dm-1, each over a partition.
void machine(test::TempTree& t, bool rootLuks, bool homeLuks) {
    t.file("/proc/self/mountinfo",
           "22 1 253:0 / / rw,relatime shared:1 - ext4 /dev/mapper/vg-root rw\n"
           "30 22 253:1 / /home rw,relatime shared:2 - ext4 /dev/mapper/home rw\n");
    t.link("/sys/dev/block/253:0", "../../class/block/dm-0");
    t.link("/sys/dev/block/253:1", "../../class/block/dm-1");
    t.file("/sys/class/block/dm-0/dm/uuid", "LVM-abc\n");
    t.folder("/sys/class/block/dm-0/slaves/dm-2");
    t.file("/sys/class/block/dm-2/dm/uuid", rootLuks ? "CRYPT-LUKS2-1234-root\n" : "LVM-pv\n");
    t.file("/sys/class/block/dm-1/dm/uuid", homeLuks ? "CRYPT-LUKS2-5678-home\n" : "LVM-home\n");
}

TEST(SecurityStatus, ReadsEncryptionBootConfinementAndFirewall) {
    struct Case {
        const char* what;
        bool rootLuks, homeLuks;
        std::optional<char> secureBoot;  // none: no EFI
        const char* lockdown;
        const char* apparmor;
        const char* selinux;
        const char* ufw;
        std::vector<std::pair<std::string, std::string>> states;  // each kind's state
    };
    const Case cases[] = {
        {"all on",
         true,
         true,
         1,
         "none [integrity] confidentiality",
         "Y",
         nullptr,
         "ENABLED=yes",
         {{"Disk encryption", "On"}, {"Secure Boot", "On"}, {"App confinement", "On"}, {"Firewall", "On"}}},
        {"plain home, no lockdown",
         true,
         false,
         1,
         "[none] integrity confidentiality",
         "N",
         "1",
         "ENABLED=no",
         {{"Disk encryption", "Off"},
          {"Secure Boot", "Partly off"},
          {"App confinement", "On"},
          {"Firewall", "Off"}}},
        {"secure boot off",
         false,
         false,
         0,
         nullptr,
         nullptr,
         "0",
         nullptr,
         {{"Disk encryption", "Off"},
          {"Secure Boot", "Off"},
          {"App confinement", "Off"},
          {"Firewall", "Unknown"}}},
        {"no EFI",
         true,
         true,
         std::nullopt,
         nullptr,
         nullptr,
         nullptr,
         nullptr,
         {{"Disk encryption", "On"},
          {"Secure Boot", "Not available"},
          {"App confinement", "Off"},
          {"Firewall", "Unknown"}}},
    };
    for (const auto& c : cases) {
        test::TempTree t;
        machine(t, c.rootLuks, c.homeLuks);
        if (c.secureBoot) t.file(kSecureBoot, std::string("\x06\0\0\0", 4) + *c.secureBoot);
        if (c.lockdown) t.file("/sys/kernel/security/lockdown", std::string(c.lockdown) + "\n");
        if (c.apparmor) t.file("/sys/module/apparmor/parameters/enabled", std::string(c.apparmor) + "\n");
        if (c.selinux) t.file("/sys/fs/selinux/enforce", c.selinux);
        if (c.ufw) t.file("/etc/ufw/ufw.conf", std::string("# comment\n") + c.ufw + "\nLOGLEVEL=low\n");
        const auto checks = SecurityStatus::read(t.root(), nullptr, noNft());
        ASSERT_EQ(checks.size(), 4u) << c.what;
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(checks[i].kind, static_cast<Kind>(i)) << c.what;
            EXPECT_EQ(std::pair(checks[i].title(), checks[i].state), c.states[i]) << c.what;
        }
    }
    test::TempTree empty;
    for (const auto& check : SecurityStatus::read(empty.root(), nullptr, noNft()))
        if (check.kind != Kind::gatekeeper) {
            EXPECT_EQ(check.level, Level::unknown) << check.title();
        }
}

TEST(SecurityStatus, ExplanationsSayWhatLinuxDoes) {
    struct Case {
        const char* what;
        std::function<void(test::TempTree&)> machine;
        Kind kind;
        const char* state;
        const char* detail;
    };
    const Case cases[] = {
        {"Secure Boot off", [](test::TempTree& t) { t.file(kSecureBoot, std::string("\x06\0\0\0\0", 5)); },
         Kind::sip, "Off",
         "The firmware starts any boot loader and kernel, signed or not. Turn Secure Boot on in the firmware "
         "setup "
         "when the computer starts."},
        {"Secure Boot without lockdown",
         [](test::TempTree& t) {
             t.file(kSecureBoot, std::string("\x06\0\0\0\x01", 5));
             t.file("/sys/kernel/security/lockdown", "[none] integrity confidentiality\n");
         },
         Kind::sip, "Partly off",
         "Secure Boot is on, but the kernel's lockdown is off, so root can still change the running kernel."},
        // Without efivarfs mounted nothing is known about Secure Boot; that is not "off".
        {"EFI variables not mounted", [](test::TempTree& t) { t.folder("/sys/firmware/efi/efivars"); },
         Kind::sip, "Unknown", "Linux did not answer."},
        {"AppArmor", [](test::TempTree& t) { t.file("/sys/module/apparmor/parameters/enabled", "Y\n"); },
         Kind::gatekeeper, "On",
         "AppArmor is active: programs with a profile can only reach the files and actions their profile "
         "allows."},
        {"SELinux enforcing", [](test::TempTree& t) { t.file("/sys/fs/selinux/enforce", "1"); },
         Kind::gatekeeper, "On",
         "SELinux is enforcing: programs can only reach the files and actions its policy allows."},
        {"SELinux permissive", [](test::TempTree& t) { t.file("/sys/fs/selinux/enforce", "0"); },
         Kind::gatekeeper, "Off",
         "SELinux is in permissive mode: it logs what its policy forbids but blocks nothing."},
        {"nothing confines", [](test::TempTree&) {}, Kind::gatekeeper, "Off",
         "Neither AppArmor nor SELinux is active, so every program can reach whatever your account can."},
        {"ufw off", [](test::TempTree& t) { t.file("/etc/ufw/ufw.conf", "ENABLED=no\n"); }, Kind::firewall,
         "Off",
         "Programs can accept connections from the network without asking. ufw is installed but off; `sudo "
         "ufw "
         "enable` turns it on."},
        {"ufw on", [](test::TempTree& t) { t.file("/etc/ufw/ufw.conf", "ENABLED=yes\n"); }, Kind::firewall,
         "On", "ufw is active: incoming connections are limited to what its rules allow."},
        // No ufw and no service manager: the text names what was asked and why it is not known.
        {"no firewall source answers", [](test::TempTree&) {}, Kind::firewall, "Unknown",
         "ufw is not set up here (no /etc/ufw/ufw.conf) and systemd did not list its services, so whether "
         "firewalld or nftables runs is not known. nft, which reads the kernel's own rules, is not "
         "installed."},
        {"LUKS missing", [](test::TempTree& t) { machine(t, true, false); }, Kind::fileVault, "Off",
         "Anyone holding this computer can read the disk. Linux encrypts it with LUKS, which is chosen when "
         "the "
         "system is installed."},
    };
    for (const auto& c : cases) {
        test::TempTree t;
        t.folder("/sys/firmware/efi");
        c.machine(t);
        const auto check = SecurityStatus::read(t.root(), nullptr, noNft())[static_cast<std::size_t>(c.kind)];
        EXPECT_EQ(check.state, c.state) << c.what;
        EXPECT_EQ(check.detail, c.detail) << c.what;
    }
}

TEST(SecurityStatus, FirewallFromTheServiceManager) {
    if (!test::PrivateBus::available()) GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup)";
    test::PrivateBus bus;
    test::FakeSystemd systemd(bus.address());
    ASSERT_TRUE(systemd.ready());
    const auto manager = platform::makeSystemdManager(true, bus.address(), 5);
    test::TempTree t;
    const auto firewall = [&] { return SecurityStatus::read(t.root(), manager.get())[3]; };
    {
        auto hold = systemd.hold();
        systemd.units = {{"ufw.service", {"active", 0}}, {"cron.service", {"active", 10}}};
    }
    EXPECT_EQ(firewall().state, "Off") << "ufw's unit alone leaves the firewall open";
    for (const char* unit : {"firewalld.service", "nftables.service"}) {
        {
            auto hold = systemd.hold();
            systemd.units = {{unit, {"active", 0}}};
        }
        EXPECT_EQ(firewall().state, "On") << unit;
        EXPECT_EQ(firewall().level, Level::good) << unit;
    }
}

// With no ufw and no service manager the kernel's rules are asked; what failed is said as it failed: a root
// process is never told that only root may read them.
TEST(SecurityStatus, FirewallFromTheKernelsRules) {
    const std::string asked =
        "ufw is not set up here (no /etc/ufw/ufw.conf) and systemd did not list its services, so whether "
        "firewalld or nftables runs is not known. ";
    const std::string refused = "netlink: Error: cache initialization failed: Operation not permitted\n";
    const std::string inputDrops =
        "table inet filter {\n\tchain input {\n"
        "\t\ttype filter hook input priority filter; policy drop;\n"
        "\t\tct state established,related accept\n\t}\n}\n";
    const std::string outputRejects =
        "table inet filter {\n\tchain output {\n"
        "\t\ttype filter hook output priority filter; policy accept;\n"
        "\t\ttcp dport 25 reject\n\t}\n}\n";
    const std::string inputRejects =
        "table ip t {\n\tchain in {\n"
        "\t\ttype filter hook input priority 0; policy accept;\n"
        "\t\ttcp dport 22 counter reject with tcp reset\n\t}\n}\n";
    struct Case {
        const char* what;
        ToolRunner::Result ran;
        bool asRoot;
        const char* state;
        std::string detail;
    };
    const Case cases[] = {
        {"not installed",
         {-1, std::string("/usr/sbin/nft: ") + std::strerror(ENOENT)},
         true,
         "Unknown",
         asked + "nft, which reads the kernel's own rules, is not installed."},
        {"refused, not root",
         {1, refused},
         false,
         "Unknown",
         asked + "The kernel's own rules (nft list ruleset) can only be read as root."},
        {"refused as root",
         {1, refused},
         true,
         "Unknown",
         asked + "nft list ruleset failed: netlink: Error: cache initialization failed: Operation not "
                 "permitted"},
        {"cannot be started",
         {-1, std::string("/usr/sbin/nft: ") + std::strerror(EACCES)},
         false,
         "Unknown",
         asked + "nft list ruleset failed: /usr/sbin/nft: " + std::strerror(EACCES)},
        {"killed without a word", {9, ""}, true, "Unknown", asked + "nft list ruleset ended with status 9."},
        {"no rules",
         {0, ""},
         true,
         "Off",
         "Programs can accept connections from the network without asking: no firewall (ufw, firewalld or "
         "nftables) is active."},
        {"only outgoing rules",
         {0, outputRejects},
         true,
         "Off",
         "Programs can accept connections from the network without asking: no firewall (ufw, firewalld or "
         "nftables) is active."},
        {"input dropped by default",
         {0, inputDrops},
         true,
         "On",
         "nftables is active: incoming connections are limited to what its rules allow."},
        {"input rule rejects",
         {0, inputRejects},
         false,
         "On",
         "nftables is active: incoming connections are limited to what its rules allow."},
    };
    for (const auto& c : cases) {
        std::vector<std::string> command;
        const SecurityStatus::KernelRules rules{
            [&](const std::string& path, const std::vector<std::string>& arguments, double) {
                command = arguments;
                command.insert(command.begin(), path);
                return c.ran;
            },
            c.asRoot};
        test::TempTree t;
        const auto check = SecurityStatus::read(t.root(), nullptr, rules)[3];
        EXPECT_EQ(command, (std::vector<std::string>{"/usr/sbin/nft", "list", "ruleset"})) << c.what;
        EXPECT_EQ(check.state, c.state) << c.what;
        EXPECT_EQ(check.detail, c.detail) << c.what;
    }
}

TEST(SecurityStatus, ParsersOfRecordedOutput) {
    struct Case {
        SecurityCheck (*parse)(std::string_view);
        const char* output;
        const char* state;
        Level level;
    };
    const Case cases[] = {
        {SecurityStatus::parseFileVault, "", "Unknown", Level::unknown},
        {SecurityStatus::parseFileVault, "FileVault is On.\nEncryption in progress: Percent completed = 12",
         "Encrypting", Level::warning},
        {SecurityStatus::parseFileVault, "FILEVAULT IS ON.", "On", Level::good},
        {SecurityStatus::parseFileVault, "FileVault is Off.", "Off", Level::warning},
        {SecurityStatus::parseSIP, "System Integrity Protection status: enabled.", "On", Level::good},
        {SecurityStatus::parseSIP, "System Integrity Protection status: disabled.", "Off", Level::warning},
        {SecurityStatus::parseSIP, "System Integrity Protection status: unknown (Custom Configuration).",
         "Partly off", Level::warning},
        {SecurityStatus::parseSIP, "csrutil: unknown error", "Unknown", Level::unknown},
        {SecurityStatus::parseGatekeeper, "assessments enabled", "On", Level::good},
        {SecurityStatus::parseGatekeeper, "assessments disabled", "Off", Level::warning},
        {SecurityStatus::parseFirewall, "Firewall is enabled. (State = 1)", "On", Level::good},
        {SecurityStatus::parseFirewall,
         "Firewall is blocking all non-essential incoming connections. (State = 2)", "Blocking all",
         Level::good},
        {SecurityStatus::parseFirewall, "Firewall is enabled. (State = 0)", "Off", Level::warning},
        {SecurityStatus::parseFirewall, "firewall is enabled", "On", Level::good},
        {SecurityStatus::parseFirewall, "", "Unknown", Level::unknown},
    };
    for (const auto& c : cases) {
        const auto check = c.parse(c.output);
        EXPECT_EQ(check.state, c.state) << c.output;
        EXPECT_EQ(check.level, c.level) << c.output;
        for (const char* word : {"Mac", "FileVault", "Gatekeeper", "Recovery", "System Settings"})
            EXPECT_EQ(check.detail.find(word), std::string::npos) << check.detail;
    }
}

}  // namespace
}  // namespace korvista
