/*
 * Turns the process ids behind sound recordings and open cameras into named desktop apps. What is
 * asked of the machine comes through the function objects in Sources, so the public functions work
 * alike on real and scripted data. A pid becomes a Client by climbing its parents until an app is
 * found; clients with the same id are merged, and microphone clients are sorted by name. The
 * camera path takes the microphone result as an argument, so a caller reads the microphone users
 * first and hands them on as the second choice.
 */
#include "KorvistaCore/Status/PrivacyReader.hpp"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "KorvistaCore/Sampling/AppGrouper.hpp"
#include "KorvistaCore/Util/IcuText.hpp"
#include "Platform/Base/Host.hpp"
#include "Platform/Desktop/AppEntries.hpp"
#include "Platform/Processes/Processes.hpp"

namespace korvista::PrivacyReader {
namespace {

// Without a collator the names are compared byte by byte. The sort is stable, so clients of the
// same name keep the order in which they were found.
void sortByName(std::vector<Client>& clients) {
    const auto collator = icutext::nameCollator();
    std::stable_sort(clients.begin(), clients.end(), [&](const Client& a, const Client& b) {
        if (!collator) return a.name < b.name;
        UErrorCode status = U_ZERO_ERROR;
        return collator->compare(icutext::unicode(a.name), icutext::unicode(b.name), status) == UCOL_LESS;
    });
}

// The first client with an id stays, along with its pid: two streams of one app resolved to pids
// 40 and 52 leave the client with 40. Clients without a desktop id merge only when their pids are
// equal.
void addOnce(std::vector<Client>& clients, Client client) {
    if (std::find(clients.begin(), clients.end(), client) == clients.end())
        clients.push_back(std::move(client));
}

// The app resolver of the process grouping, shared by the reads (they may come from several threads).
Client resolveOnThisMachine(std::int32_t pid, const std::optional<std::string>& fallbackID) {
    // The entries are declared before the grouper because it is built from them. The lock is held
    // for the whole climb, so lookups from different threads run one after the other.
    static std::mutex mutex;
    static auto entries = std::make_shared<platform::AppEntries>();
    static AppGrouper grouper(platform::ProcessSource::system(), entries);
    std::lock_guard lock(mutex);
    auto& processes = platform::ProcessSource::system();
    std::int32_t current = pid;
    for (int visited = 0; visited < 8 && current >= 1; ++visited) {
        std::optional<AppGrouper::Bundle> bundle;
        // The unit named by the cgroup is tried first, the executable's path only when that gives
        // no app.
        if (const auto cgroup = processes.cgroup(current)) bundle = grouper.bundleForUnit(*cgroup);
        if (!bundle) bundle = grouper.bundleForExecutable(processes.path(current));
        // The pid returned is the one the app was found on: when helper 900 has no app but its
        // parent 850 does, the client carries 850.
        if (bundle) return {bundle->name, bundle->identifier, current};
        const auto info = processes.info(current);
        if (!info || info->ppid < 2) break;
        current = info->ppid;
    }
    Client c;
    c.pid = pid;
    c.bundleID = fallbackID;
    if (const auto info = processes.info(pid); info && !info->name.empty()) {
        c.name = info->name;
    } else if (fallbackID) {
        // Takes the last part of a dotted id: "org.example.Recorder." loses its final dot and
        // gives "Recorder". An id made only of dots ends up empty, and the name then becomes
        // "Process" and the pid.
        std::string_view id = *fallbackID;
        while (!id.empty() && id.back() == '.') id.remove_suffix(1);
        const auto dot = id.rfind('.');
        c.name = std::string(dot == std::string_view::npos ? id : id.substr(dot + 1));
    }
    if (c.name.empty()) c.name = "Process " + std::to_string(pid);
    return c;
}

}  // namespace

// Ids are compared exactly, case included, so an app that goes by several desktop ids needs an
// entry for each.
const std::set<std::string>& cameraApps() {
    static const std::set<std::string> kApps{"org.gnome.Cheese",
                                             "org.gnome.Snapshot",
                                             "us.zoom.Zoom",
                                             "zoom",
                                             "com.microsoft.Teams",
                                             "teams-for-linux",
                                             "com.skype.Client",
                                             "skypeforlinux",
                                             "com.discordapp.Discord",
                                             "discord",
                                             "com.slack.Slack",
                                             "slack",
                                             "com.obsproject.Studio",
                                             "org.kde.kamoso",
                                             "google-chrome",
                                             "chromium",
                                             "org.mozilla.firefox",
                                             "firefox",
                                             "firefox-esr",
                                             "brave-browser"};
    return kApps;
}

Sources Sources::system() {
    Sources s;
    s.captures = [] { return platform::audioCaptures(); };
    s.cameras = [] { return platform::camerasInUse(); };
    s.resolve = resolveOnThisMachine;
    s.runningApps = [] {
        std::vector<Client> apps;
        auto& processes = platform::ProcessSource::system();
        for (const auto pid : processes.allPids()) {
            // No fallback id is passed, so a process for which the climb finds no app has no
            // desktop id and is dropped. Merging an app's many processes into one client matters
            // to pickCameraCandidate(), which counts clients.
            auto c = resolveOnThisMachine(pid, std::nullopt);
            if (c.bundleID) addOnce(apps, std::move(c));
        }
        return apps;
    };
    s.self = platform::ownProcessId();
    return s;
}

// An unanswered sound server and a silent microphone both come out as an empty list here; a caller
// that must tell them apart uses microphoneUsersIfKnown().
std::vector<Client> microphoneUsers(const Sources& sources) {
    return microphoneUsersIfKnown(sources).value_or(std::vector<Client>{});
}

std::optional<std::vector<Client>> microphoneUsersIfKnown(const Sources& sources) {
    const auto captures = sources.captures ? sources.captures() : std::nullopt;
    if (!captures) return std::nullopt;
    std::vector<Client> out;
    for (const auto& c : *captures) {
        if (c.fromMonitor || c.corked || c.pid <= 0 || c.pid == sources.self) continue;
        // An empty application id has to become an absent one: as an empty string it would give
        // all such streams the same id(), and addOnce() would keep just one of them.
        const std::optional<std::string> fallback =
            c.applicationId.empty() ? std::nullopt : std::optional<std::string>(c.applicationId);
        auto client = sources.resolve ? sources.resolve(c.pid, fallback) : Client{c.binary, fallback, c.pid};
        addOnce(out, std::move(client));
    }
    sortByName(out);
    return out;
}

std::vector<std::string> runningCameras(const Sources& sources) {
    std::vector<std::string> names;
    if (!sources.cameras) return names;
    for (const auto& camera : sources.cameras()) names.push_back(camera.name);
    return names;
}

std::vector<Client> cameraCandidates(const std::vector<Client>& microphoneUsers, const Sources& sources) {
    std::vector<Client> holders;
    if (sources.cameras)
        for (const auto& camera : sources.cameras())
            for (const auto pid : camera.pids)
                if (pid != sources.self && sources.resolve)
                    addOnce(holders, sources.resolve(pid, std::nullopt));
    if (!holders.empty()) return holders;
    if (!microphoneUsers.empty()) return microphoneUsers;
    // Reached only when both better sources are empty, so the walk over all processes is not made
    // otherwise.
    return pickCameraCandidate(sources.runningApps ? sources.runningApps() : std::vector<Client>{});
}

std::vector<Client> pickCameraCandidate(const std::vector<Client>& clients) {
    std::vector<Client> found;
    for (const auto& c : clients)
        if (c.bundleID && cameraApps().contains(*c.bundleID)) found.push_back(c);
    if (found.size() != 1) return {};
    return found;
}

}  // namespace korvista::PrivacyReader
