/*
 * Parses the command line and runs one of three modes: installing, uninstalling or serving
 * requests on listening sockets. Options are gathered first and checked for contradictions before
 * anything is touched, so a bad command line changes nothing. Serving takes its listeners either
 * from the given socket path or from the service manager, then stays in helper::serve until that
 * returns. The exit code is 0 for success, 1 for a failed operation and 2 for wrong usage.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HelperShared/HelperConstants.hpp"
#include "KorvistaCore/Util/NumberText.hpp"
#include "KorvistaHelper/HelperDaemon.hpp"
#include "KorvistaHelper/HelperInstaller.hpp"
#include "Platform/Helper/HelperSocket.hpp"

namespace {

int usage() {
    std::fputs(
        "usage: KorvistaHelper                        serve the sockets the service manager hands over\n"
        "       KorvistaHelper --socket <path> [--allow <file>]\n"
        "                                             serve a socket of its own, with another allow list\n"
        "       KorvistaHelper --install [--root <dir>]\n"
        "       KorvistaHelper --uninstall [--root <dir>]\n",
        stderr);
    return 2;
}

int report(const korvista::helper::InstallOutcome& outcome) {
    if (outcome.ok) return 0;
    std::fprintf(stderr, "%s\n", outcome.error.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace korvista;
    // The views point into argv, which lives as long as main, so nothing is copied until an
    // option's value is kept.
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    std::optional<std::string> socket, root, allow;
    bool install = false, uninstall = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // An option that takes a value needs one more argument; as the last word it matches no
        // branch and ends in usage(). The ++i steps over the value so it is not read as an option.
        if (args[i] == "--socket" && i + 1 < args.size()) {
            socket = std::string(args[++i]);
        } else if (args[i] == "--allow" && i + 1 < args.size()) {
            allow = std::string(args[++i]);
        } else if (args[i] == "--root" && i + 1 < args.size()) {
            root = std::string(args[++i]);
        } else if (args[i] == "--install") {
            install = true;
        } else if (args[i] == "--uninstall") {
            uninstall = true;
        } else {
            return usage();
        }
    }
    if (install && uninstall) return usage();
    if (install || uninstall) {
        if (socket || allow) return usage();
        const std::filesystem::path at = root ? *root : "/";
        if (uninstall) return report(helper::uninstall(at));
        // pkexec names the user who asked; that user may then ask the helper.
        std::optional<uid_t> requester;
        // Stays empty when the variable is missing or is no 32-bit number; install then gets no
        // user to add.
        if (const char* uid = std::getenv("PKEXEC_UID"))
            if (const auto value = parseInteger<std::uint32_t>(uid)) requester = *value;
        return report(helper::install(at, requester, "/proc/self/exe"));
    }
    // Another allow list only for a socket of its own: the service always reads the installed one.
    if (root || (allow && !socket)) return usage();

    std::vector<int> listeners;
    if (socket) {
        const int fd = platform::listenUnixSocket(*socket, 0666, HelperConstants::listenBacklog);
        if (fd < 0) {
            // perror reads errno, so no other call may come between the failed listen and this
            // line.
            std::perror(socket->c_str());
            return 1;
        }
        listeners.push_back(fd);
    } else {
        // Empty when no sockets were handed over, as when the program is started by hand without
        // options.
        listeners = platform::activatedSockets();
        if (listeners.empty()) return usage();
    }
    helper::ServeOptions options;
    // A socket of its own is served until the helper is stopped: nothing would start it again.
    if (socket) options.quietSeconds.reset();
    helper::serve(listeners, allow.value_or(std::string(HelperConstants::allowFile)), options);
    return 0;
}
