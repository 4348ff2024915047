/*
 * Starts the program again in the same process. A request only sets a flag and quits the event
 * loop; the replacement itself is a separate call, which finds the file to run from the process's
 * own link. The new image can then repair its process name, which matters when it was started
 * through that link.
 */
#include "Korvista/Shell/Restart.hpp"

#include <sys/prctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "Platform/Base/Log.hpp"

namespace korvista::Restart {

namespace {
bool asked = false;
constexpr std::string_view kSelf = "/proc/self/exe";
constexpr std::string_view kDeleted = " (deleted)";
constexpr std::size_t kCommLength = 15;  // the kernel keeps a process name of at most 15 bytes

std::string selfLink() {
    std::array<char, 4096> buffer{};
    const auto n = ::readlink(kSelf.data(), buffer.data(), buffer.size());
    // readlink adds no ending zero and cuts a long target without an error, so a result that fills
    // the buffer counts as unreadable.
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return {};
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

bool isRunnable(const std::string& path) {
    return ::access(path.c_str(), X_OK) == 0;
}
}  // namespace

void request() {
    asked = true;
    QCoreApplication::quit();
}

bool requested() {
    return asked;
}

std::string programPath(std::string_view target, const std::function<bool(const std::string&)>& runnable) {
    if (target.empty() || target.front() != '/') return std::string(kSelf);
    if (!target.ends_with(kDeleted)) return std::string(target);
    // The suffix has 10 characters: "/opt/k (deleted)" has 16 and leaves the 6 of "/opt/k".
    const std::string replaced(target.substr(0, target.size() - kDeleted.size()));
    if (runnable(replaced)) return replaced;
    return std::string(kSelf);
}

void exec(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    // The pointers borrow the strings of the arguments, which must stay unchanged until the call;
    // execv does not write to them.
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string path = programPath(selfLink(), isRunnable);
    ::execv(path.c_str(), argv.data());
    // Kept before the second try, which would overwrite it, so the log gives the reason the first
    // one failed.
    const int error = errno;
    // The file may have gone between the check and the call; the running image is still there.
    if (path != kSelf) ::execv(kSelf.data(), argv.data());
    platform::log::error(std::string("Korvista could not start again: ") + std::strerror(error));
}

void keepName(const char* argv0) {
    if (argv0 == nullptr) return;
    std::string current;
    std::getline(std::ifstream("/proc/self/comm"), current);
    if (current != "exe") return;
    std::string_view name(argv0);
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (name.empty() || name == "exe") return;
    // For "/opt/korvista-desktop-app" the folder is dropped and the name is cut to
    // "korvista-deskto".
    const std::string shortName(name.substr(0, kCommLength));
    ::prctl(PR_SET_NAME, shortName.c_str(), 0, 0, 0);
}

}  // namespace korvista::Restart
