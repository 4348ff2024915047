/*
 * Installs and removes the privileged helper below a root folder, either the live system or
 * another tree. Installing copies the program, writes the two systemd units and the allow file,
 * then enables the socket unit; a required step that fails ends it there and leaves what was
 * already written. Removal stops the units before deleting their files, and carries on past
 * failures. Units are started, stopped and reloaded only when the root is "/"; for another root,
 * systemctl merely enables or disables the socket unit there.
 */
#include "KorvistaHelper/HelperInstaller.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "HelperShared/HelperConstants.hpp"
#include "KorvistaHelper/HelperDaemon.hpp"
#include "Platform/Base/FileInfo.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Base/Host.hpp"
#include "Platform/Base/Spawn.hpp"

namespace korvista::helper {

namespace {

namespace fs = std::filesystem;

// A path of the installed system below `root`.
fs::path under(const fs::path& root, std::string_view path) {
    // The leading slash has to go, since joining an absolute path would discard root: "/mnt" with
    // "/usr/x" gives "/mnt/usr/x".
    return root / fs::path(path).relative_path();
}

fs::path installedProgram() {
    return fs::path(HelperConstants::installFolder) / HelperConstants::programName;
}

// Describes the current errno, so it belongs right after the call that failed.
std::string systemError(std::string_view what, const fs::path& path) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

// Makes every missing folder of `folder` below `root` with mode 0755 and checks that each one on the way
// belongs to root and is writable by no one else, so no other user can swap the program the service runs.
bool rootOwnedFolders(const fs::path& root, std::string_view folder, std::string& error) {
    fs::path at = root;
    for (const auto& part : fs::path(folder).relative_path()) {
        at /= part;
        auto info = platform::linkInfo(at);
        if (!info) {
            // Only a missing folder is made; any other failure to look at it is an error. The new
            // folder's info is read back so that it passes the same checks as one that was already
            // there.
            if (errno != ENOENT || ::mkdir(at.c_str(), 0755) != 0 || !(info = platform::linkInfo(at))) {
                error = systemError("Cannot create", at);
                return false;
            }
        }
        // Mode 0755 passes, while 0775 fails on the group's write bit. One loose folder anywhere
        // on the way is enough to refuse, because whoever can write to it can replace what lies
        // beneath.
        if (!info->isFolder() || info->owner != 0 || (info->permissions & (S_IWGRP | S_IWOTH)) != 0) {
            error = at.string() + " is not a folder that only root may change.";
            return false;
        }
    }
    return true;
}

// An empty result means success; a value is the text of the failure.
std::optional<std::string> runSystemctl(const fs::path& root, std::vector<std::string> args) {
    const auto tool = platform::resolveTool("/usr/bin/systemctl");
    if (tool.empty()) return "systemctl was not found.";
    std::vector<std::string> argv{tool};
    // With --root, systemctl works on the unit files below that folder instead of asking the
    // running service manager.
    if (root != "/") argv.push_back("--root=" + root.string());
    argv.insert(argv.end(), args.begin(), args.end());
    platform::SpawnOptions options;
    options.timeoutSeconds = 60;
    // The reason for a failure arrives on stderr, and the output is what gets reported.
    options.mergeStderr = true;
    const auto run = platform::spawn(argv, options);
    if (run.exited() && run.exitStatus == 0) return std::nullopt;
    std::string text = run.output;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.empty()) text = run.started ? "systemctl failed." : run.startError;
    return text;
}

bool removeFile(const fs::path& path, std::string& error) {
    // A file already gone counts as removed, so a removal that was cut short can be run again.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    error = systemError("Cannot remove", path);
    return false;
}

}  // namespace

// Without a Service= line, systemd starts the service unit that shares this unit's base name, so
// the two unit names must keep matching.
std::string socketUnitText() {
    return std::string(
               "[Unit]\n"
               "Description=Korvista privileged helper socket\n"
               "\n"
               "[Socket]\n"
               "ListenStream=") +
           std::string(HelperConstants::socketPath) +
           "\n"
           // Anyone may connect; the helper answers only the users of its allow list.
           "SocketMode=0666\n"
           "Backlog=" +
           std::to_string(HelperConstants::listenBacklog) +
           "\n"
           "\n"
           "[Install]\n"
           "WantedBy=sockets.target\n";
}

// The service gets its listening socket from systemd already open, which is why PrivateNetwork
// does not cut it off from clients. ProtectSystem=strict keeps the daemon from writing the allow
// file, which it only reads.
std::string serviceUnitText() {
    return std::string(
               "[Unit]\n"
               "Description=Korvista privileged helper\n"
               "Requires=") +
           std::string(HelperConstants::socketUnit) + "\nAfter=" + std::string(HelperConstants::socketUnit) +
           "\n"
           "\n"
           "[Service]\n"
           "ExecStart=" +
           installedProgram().string() +
           "\n"
           "User=root\n"
           // Reading another user's io file takes both: ptrace access to the process and passing the file's
           // mode.
           "CapabilityBoundingSet=CAP_SYS_PTRACE CAP_DAC_READ_SEARCH\n"
           "NoNewPrivileges=yes\n"
           "ProtectSystem=strict\n"
           "PrivateNetwork=yes\n";
}

InstallOutcome install(const fs::path& root, std::optional<uid_t> requester, const fs::path& program) {
    InstallOutcome outcome;
    if (platform::ownEffectiveUserId() != 0) {
        outcome.error = "The helper can only be installed by root.";
        return outcome;
    }
    // Read in full, with a limit of 1 GiB, before anything is changed: a wrong path leaves the
    // system as it was, and the installed copy itself can serve as the source.
    const auto bytes = platform::readFile(program, std::size_t{1} << 30);
    if (!bytes || bytes->empty()) {
        outcome.error = systemError("Cannot read", program);
        return outcome;
    }
    const auto unitFolder = under(root, HelperConstants::unitFolder);
    const auto allowFile = under(root, HelperConstants::allowFile);
    // All three folders are checked before the first file is written; the first that fails sets
    // the error and the rest are not tried.
    if (!rootOwnedFolders(root, HelperConstants::installFolder, outcome.error) ||
        !rootOwnedFolders(root, HelperConstants::unitFolder, outcome.error) ||
        !rootOwnedFolders(root, fs::path(HelperConstants::allowFile).parent_path().string(), outcome.error))
        return outcome;

    const auto target = under(root, installedProgram().string());
    if (!platform::writeFileAtomically(target, *bytes, 0755)) {
        outcome.error = systemError("Cannot write", target);
        return outcome;
    }
    const std::pair<std::string_view, std::string> units[] = {
        {HelperConstants::socketUnit, socketUnitText()},
        {HelperConstants::serviceUnit, serviceUnitText()},
    };
    for (const auto& [name, text] : units) {
        const auto path = unitFolder / name;
        if (!platform::writeFileAtomically(path, text, 0644)) {
            outcome.error = systemError("Cannot write", path);
            return outcome;
        }
    }
    // Users who installed before keep their access.
    auto allowed = parseAllowList(platform::readFile(allowFile, 65536).value_or(""));
    if (requester && *requester != 0) allowed.insert(*requester);
    std::string list;
    for (const auto uid : allowed) list += std::to_string(uid) + "\n";
    if (!platform::writeFileAtomically(allowFile, list, 0644)) {
        outcome.error = systemError("Cannot write", allowFile);
        return outcome;
    }

    const std::string socket(HelperConstants::socketUnit);
    if (root == "/") {
        // Has to come before enabling, or the manager would still go by the units it loaded
        // earlier.
        if (auto e = runSystemctl(root, {"daemon-reload"})) {
            outcome.error = *e;
            return outcome;
        }
        if (auto e = runSystemctl(root, {"enable", "--now", socket})) {
            outcome.error = *e;
            return outcome;
        }
        // A helper still running from before ends, so the next connection starts the new copy.
        runSystemctl(root, {"try-restart", std::string(HelperConstants::serviceUnit)});
    } else if (auto e = runSystemctl(root, {"enable", socket})) {
        outcome.error = *e;
        return outcome;
    }
    // Reached only after every required step; the result of try-restart is not looked at, so it
    // cannot fail an install.
    outcome.ok = true;
    return outcome;
}

InstallOutcome uninstall(const fs::path& root) {
    InstallOutcome outcome;
    if (platform::ownEffectiveUserId() != 0) {
        outcome.error = "The helper can only be removed by root.";
        return outcome;
    }
    const std::string socket(HelperConstants::socketUnit);
    const std::string service(HelperConstants::serviceUnit);
    // Files that are gone already are no failure; the first real one is reported after the rest is tried.
    std::optional<std::string> first;
    const auto note = [&](std::optional<std::string> e) {
        // Later errors are dropped, since they often follow from the first.
        if (e && !first) first = std::move(e);
    };
    if (root == "/") {
        // The socket goes first: were it still listening, a connection could start the service
        // again right after its stop.
        note(runSystemctl(root, {"disable", "--now", socket}));
        note(runSystemctl(root, {"stop", service}));
    } else {
        note(runSystemctl(root, {"disable", socket}));
    }
    const auto unitFolder = under(root, HelperConstants::unitFolder);
    const fs::path files[] = {
        unitFolder / HelperConstants::socketUnit, unitFolder / HelperConstants::serviceUnit,
        under(root, installedProgram().string()), under(root, HelperConstants::allowFile)};
    for (const auto& path : files) {
        std::string error;
        if (!removeFile(path, error)) note(error);
    }
    // The folders of our own, when nothing else is in them.
    ::rmdir(under(root, HelperConstants::installFolder).c_str());
    ::rmdir(under(root, HelperConstants::allowFile).parent_path().c_str());
    // Only now are the unit files gone, so this reload makes the manager forget them.
    if (root == "/") note(runSystemctl(root, {"daemon-reload"}));
    outcome.ok = !first;
    if (first) outcome.error = *first;
    return outcome;
}

}  // namespace korvista::helper
