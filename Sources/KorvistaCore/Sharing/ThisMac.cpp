/*
 * Keeps one process-wide version text behind a mutex, and asks the platform for the display name
 * on every call.
 */
#include "KorvistaCore/Sharing/ThisMac.hpp"

#include <mutex>

#include "Platform/Base/Host.hpp"

namespace korvista::ThisMac {

namespace {
std::mutex versionMutex;
// Built on first use, so a call during another file's static initialisation still finds "dev".
std::string& versionStorage() {
    static std::string version = "dev";
    return version;
}
}  // namespace

std::string appVersion() {
    std::lock_guard lock(versionMutex);
    return versionStorage();
}

void setAppVersion(std::string version) {
    std::lock_guard lock(versionMutex);
    versionStorage() = std::move(version);
}

std::string name(const platform::FsRoot& root) {
    return platform::hostDisplayName(root).value_or("Computer");
}

}  // namespace korvista::ThisMac
