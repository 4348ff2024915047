/*
 * Chooses the root once, at the first call; later changes to the environment variable have no
 * effect.
 */
#include "Platform/Base/HardwareRoot.hpp"

#include <cstdlib>

namespace korvista::platform {

const FsRoot& hardwareRoot() {
    static const FsRoot root = [] {
        const char* folder = std::getenv("KORVISTA_SYSFS_ROOT");
        return folder != nullptr && *folder != '\0' ? FsRoot(folder) : FsRoot();
    }();
    return root;
}

}  // namespace korvista::platform
