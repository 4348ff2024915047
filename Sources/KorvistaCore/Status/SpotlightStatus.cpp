/*
 * Tells whether a desktop file indexer is on, how much it works and what to say about it.
 * readVolumes() judges the one volume that holds the home folder, from baloo's settings and the
 * user's service manager, while parseMdutil() makes the same kind of list from a text. usage()
 * sums up the load of the indexer processes. The const methods at the end ask the machine nothing:
 * they work on the object's volumes, cpuPercent and indexer, which must be filled in first.
 */
#include "KorvistaCore/Status/SpotlightStatus.hpp"

#include <algorithm>
#include <cctype>

#include "KorvistaCore/Status/KnownProcesses.hpp"
#include "Platform/Base/Accounts.hpp"
#include "Platform/Base/AsciiText.hpp"
#include "Platform/Base/ProcText.hpp"
#include "Platform/Base/Spawn.hpp"
#include "Platform/Storage/Disks.hpp"

namespace korvista {
namespace {

namespace text = platform::text;

constexpr const char* kTrackerUnit = "tracker-miner-fs-3.service";

// The mount point holding `path`: the longest one that is the path or a folder above it.
std::string volumeOf(const platform::FsRoot& root, const std::string& path) {
    std::string best = "/";
    if (const auto info = root.read("/proc/self/mountinfo")) {
        for (const auto& m : platform::parseMountInfo(*info)) {
            const auto& mp = m.mountPoint;
            // The character after the mount point must be a slash, so "/home2/ann" is not placed
            // under "/home"; "/" is exempt because it already ends in one. The index is in range,
            // as a path that starts with the mount point without being equal to it is longer.
            const bool holds = path == mp || (path.starts_with(mp) && (mp == "/" || path[mp.size()] == '/'));
            if (holds && mp.size() > best.size()) best = mp;
        }
    }
    return best;
}

bool balooEnabled(const std::string& home) {
    const auto config = platform::xdgBaseFolder("XDG_CONFIG_HOME", ".config");
    const auto file = (config ? config->string() : home + "/.config") + "/baloofilerc";
    const auto settings = platform::FsRoot::system().read(file);
    // The default of being on counts only when the settings file exists; without it baloo is taken
    // as off.
    if (!settings) return false;
    bool enabled = true;  // baloo indexes unless told not to
    for (const auto line : text::lines(*settings)) {
        const auto t = text::trim(line);
        // 17 is the length of "Indexing-Enabled=". Any value but "true" means off, and the last
        // such line decides.
        if (t.starts_with("Indexing-Enabled=")) enabled = t.substr(17) == "true";
    }
    return enabled;
}

}  // namespace

std::string SpotlightStatus::Volume::displayName() const {
    if (path == "/" || path == "/System/Volumes/Data") return "the system disk";
    const auto slash = path.rfind('/');
    // Keeps what follows the last slash: "/mnt/data" becomes "data".
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<SpotlightStatus::Volume> SpotlightStatus::readVolumes(const std::string& home,
                                                                  platform::ServiceManager* user,
                                                                  const platform::FsRoot& root) {
    if (home.empty()) return {};
    bool on = balooEnabled(home);
    // The service manager is asked only when baloo is not on: first for an enabled tracker unit
    // file, then for a unit that runs now without being enabled.
    if (!on && user != nullptr) {
        for (const auto& file : user->unitFiles())
            if (file.path.ends_with(std::string("/") + kTrackerUnit) && file.state == "enabled") on = true;
        if (!on) {
            const auto units = user->units();
            const auto it = units.find(kTrackerUnit);
            on = it != units.end() && it->second.activeState == "active";
        }
    }
    return {Volume{volumeOf(root, home), on ? Volume::State::on : Volume::State::off}};
}

std::vector<SpotlightStatus::Volume> SpotlightStatus::readVolumes() {
    const auto home = platform::userHome();
    const auto user = platform::makeSystemdManager(false, {}, 5);
    // An unknown home folder is passed as an empty string, for which the other overload returns no
    // volumes.
    return readVolumes(home ? home->string() : std::string(), user.get());
}

std::vector<SpotlightStatus::Volume> SpotlightStatus::parseMdutil(std::string_view output) {
    std::vector<Volume> out;
    std::optional<std::string> pending;
    for (const auto line : text::lines(output)) {
        if (line.empty()) continue;
        // An unindented line ending in a colon names a volume, and the next other line that is not
        // empty gives its state: "/:" followed by an indented "Indexing enabled." yields "/" as
        // on. A name followed directly by another name is dropped.
        if (line.front() != '\t' && line.front() != ' ' && line.back() == ':') {
            pending = std::string(line.substr(0, line.size() - 1));
        } else if (pending) {
            const auto l = ascii::lowered(text::trim(line));
            auto state = Volume::State::unknown;
            // The off words are tested first, so a line that holds both counts as off; one with
            // neither stays unknown.
            if (l.find("disabled") != std::string::npos || l.find("turned off") != std::string::npos)
                state = Volume::State::off;
            else if (l.find("enabled") != std::string::npos)
                state = Volume::State::on;
            out.push_back({*pending, state});
            // Further lines under the same volume are ignored until a new name comes.
            pending.reset();
        }
    }
    return out;
}

SpotlightStatus::Usage SpotlightStatus::usage(const std::vector<ProcessSample>& processes) {
    Usage u;
    bool mixed = false;
    for (const auto& p : processes) {
        if (!KnownProcesses::isSearchIndexer(p.name)) continue;
        u.cpu += p.cpuPercent;
        u.disk += p.diskRate().value_or(0);
        const auto name = KnownProcesses::indexerName(p.name);
        // The first indexer found sets the name, later ones are compared with it. Differing names
        // leave the name empty in the end, which indexerTitle() words as "The file indexer".
        if (u.count++ == 0)
            u.indexer = name;
        else if (u.indexer != name)
            mixed = true;
    }
    if (mixed) u.indexer.clear();
    return u;
}

bool SpotlightStatus::indexerInstalled(const platform::FsRoot& root) {
    static constexpr std::string_view kPrograms[] = {
        "/usr/bin/tracker3",
        "/usr/libexec/tracker-miner-fs-3",
        "/usr/lib/systemd/user/tracker-miner-fs-3.service",
        "/usr/bin/localsearch",
        "/usr/libexec/localsearch-3",
        "/usr/bin/baloo_file",
        "/usr/libexec/baloo_file",
        "/usr/libexec/kf6/baloo_file",
        "/usr/bin/balooctl",
        "/usr/bin/balooctl6",
    };
    for (const auto path : kPrograms)
        if (root.exists(path)) return true;
    // Debian and Ubuntu keep KDE's helpers under the architecture's folder.
    for (const auto& folder : root.list("/usr/lib"))
        if (folder.find("-linux-") != std::string::npos &&
            root.exists("/usr/lib/" + folder + "/libexec/baloo_file"))
            return true;
    return false;
}

// The first tool found decides, tracker3 before the two balooctl names; an empty path counts as
// not found.
std::optional<std::vector<std::string>> SpotlightStatus::rebuildCommand() {
    if (const auto tracker = platform::resolveTool("/usr/bin/tracker3"); !tracker.empty())
        return std::vector<std::string>{tracker, "reset", "--filesystem"};
    if (const auto baloo = platform::resolveTool("/usr/bin/balooctl"); !baloo.empty())
        return std::vector<std::string>{baloo, "purge"};
    if (const auto baloo6 = platform::resolveTool("/usr/bin/balooctl6"); !baloo6.empty())
        return std::vector<std::string>{baloo6, "purge"};
    return std::nullopt;
}

std::string SpotlightStatus::indexerOf(const std::vector<std::string>& command) {
    return command.empty() ? std::string() : std::string(KnownProcesses::indexerName(command.front()));
}

bool SpotlightStatus::isIndexing() const {
    // A volume of unknown state still counts as possibly being indexed. With no volumes at all the
    // answer is false, however high the load.
    return cpuPercent >= indexingThreshold &&
           std::any_of(volumes.begin(), volumes.end(),
                       [](const Volume& v) { return v.state != Volume::State::off; });
}

std::vector<SpotlightStatus::Volume> SpotlightStatus::indexedVolumes() const {
    std::vector<Volume> out;
    for (const auto& v : volumes) {
        // Stricter than isIndexing(): unknown volumes are left out here, so indexing can be
        // reported while this list is empty.
        if (v.state != Volume::State::on) continue;
        if (v.path.starts_with("/System/Volumes/") && v.path != "/System/Volumes/Data") continue;
        if (v.path.find("/DeviceFS") != std::string::npos || v.path.starts_with("/private/")) continue;
        out.push_back(v);
    }
    return out;
}

std::string SpotlightStatus::indexerTitle() const {
    return indexer.empty() ? "The file indexer" : indexer;
}

std::string SpotlightStatus::idleTitle() const {
    return indexerTitle() + " is idle.";
}

std::string SpotlightStatus::indexingTitle() const {
    std::vector<std::string> names;
    for (const auto& v : indexedVolumes()) {
        auto name = v.displayName();
        // Different paths can share a display name: "/" and "/System/Volumes/Data" are both "the
        // system disk", which would otherwise be named twice.
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
    if (names.empty()) return indexerTitle() + " is indexing";
    std::string title = indexerTitle() + " is indexing ";
    // With "/" and "/home" on and no single indexer name, the title is "The file indexer is
    // indexing the system disk, home".
    for (std::size_t i = 0; i < names.size(); ++i) title += (i ? ", " : "") + names[i];
    return title;
}

}  // namespace korvista
