#include "Platform/Desktop/InstalledPrograms.hpp"

#include <algorithm>

#include "Platform/Base/AsciiText.hpp"
#include "Platform/Base/ProcText.hpp"

namespace korvista::platform {

namespace {

constexpr std::string_view kFlatpakExports = "/exports/share/applications/";
constexpr std::string_view kSnapEntries = "/var/lib/snapd/desktop/applications/";

class LinuxProgramLocator final : public ProgramLocator {
public:
    explicit LinuxProgramLocator(FsRoot root) : root_(std::move(root)) {}

    std::optional<InstalledProgram> locate(const DesktopEntry& entry) override {
        if (const auto at = entry.path.find(kFlatpakExports); at != std::string::npos) {
            const std::string installation = entry.path.substr(0, at);
            const std::string active =
                resolvedPath(root_, installation + "/app/" + entry.id + "/current/active");
            if (!root_.exists(active)) return std::nullopt;
            return InstalledProgram{InstalledProgram::Kind::flatpak, active, {}, entry.id};
        }
        if (entry.path.starts_with(kSnapEntries)) {
            const std::string snap = entry.id.substr(0, entry.id.find('_'));
            const auto revision = root_.readLink("/snap/" + snap + "/current");
            if (!revision || revision->find('/') != std::string::npos) return std::nullopt;
            const std::string file = "/var/lib/snapd/snaps/" + snap + "_" + *revision + ".snap";
            if (!root_.exists(file)) return std::nullopt;
            return InstalledProgram{InstalledProgram::Kind::snap, file, {}, snap};
        }
        if (ascii::lowered(entry.program).ends_with(".appimage")) {
            const std::string file = entry.executable.empty() ? entry.program : entry.executable;
            if (file.empty() || !root_.exists(file)) return std::nullopt;
            return InstalledProgram{InstalledProgram::Kind::appImage, file, {}, {}};
        }
        if (const auto package = owner(entry.path)) {
            InstalledProgram p{InstalledProgram::Kind::package,
                               entry.executable.empty() ? entry.path : entry.executable,
                               {},
                               package->substr(0, package->find(':'))};
            if (const auto text = root_.read(listOf(*package), 64 << 20))
                for (const auto line : text::lines(*text))
                    if (line.size() > 1 && line.front() == '/' && line != "/.") p.files.emplace_back(line);
            return p;
        }
        if (!entry.executable.empty() && root_.exists(entry.executable))
            return InstalledProgram{InstalledProgram::Kind::file, entry.executable, {}, {}};
        return std::nullopt;
    }

private:
    // The package that installed a file, from every package's file list (read once).
    std::optional<std::string> owner(const std::string& path) {
        if (!indexed_) {
            indexed_ = true;
            for (const auto& name : root_.list("/var/lib/dpkg/info")) {
                if (!name.ends_with(".list")) continue;
                const std::string package = name.substr(0, name.size() - 5);
                const auto text = root_.read("/var/lib/dpkg/info/" + name, 64 << 20);
                if (!text) continue;
                for (const auto line : text::lines(*text))
                    if (line.ends_with(".desktop")) owners_.emplace(std::string(line), package);
            }
        }
        const auto it = owners_.find(path);
        if (it == owners_.end()) return std::nullopt;
        return it->second;
    }

    static std::string listOf(const std::string& package) {
        return "/var/lib/dpkg/info/" + package + ".list";
    }

    FsRoot root_;
    bool indexed_ = false;
    std::map<std::string, std::string> owners_;  // desktop entry path -> package (with any ":arch")
};

}  // namespace

std::unique_ptr<ProgramLocator> makeLinuxProgramLocator(const FsRoot& root) {
    return std::make_unique<LinuxProgramLocator>(root);
}

}  // namespace korvista::platform
