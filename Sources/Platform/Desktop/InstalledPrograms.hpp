#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Base/FsRoot.hpp"
#include "Platform/Desktop/AppEntries.hpp"

// What an app's desktop entry stands for on disk: the installed program, however it was installed.
namespace korvista::platform {

struct InstalledProgram {
    enum class Kind {
        appImage,  // one self-contained file
        flatpak,   // the deployment folder of a Flatpak app
        snap,      // the snap's squashfs file
        package,   // the files a Debian package installed
        file,      // the program file alone (installed by hand)
    };
    Kind kind = Kind::file;
    // The installed program as a path of the machine: the AppImage, the Flatpak deployment, the snap file, or
    // the program file of a package.
    std::string path;
    // A package's files (paths of the machine), folders included; empty for the other kinds, whose `path` is
    // measured itself.
    std::vector<std::string> files;
    // The Flatpak app id, the snap's name or the package's name; empty for the other kinds.
    std::string name;
    friend bool operator==(const InstalledProgram&, const InstalledProgram&) = default;
};

class ProgramLocator {
public:
    virtual ~ProgramLocator() = default;
    // Absent when the entry's program is not installed in a way that can be told.
    virtual std::optional<InstalledProgram> locate(const DesktopEntry& entry) = 0;
};

// The Linux backend, reading under `root`: Flatpak exports lead to `<installation>/app/<id>/current/active`,
// snap entries (`<snap>_<app>.desktop` in snapd's folder) to `/var/lib/snapd/snaps/<snap>_<revision>.snap`
// through `/snap/<snap>/current`, an Exec= program named `*.AppImage` is the AppImage, and an entry that a
// package installed (`/var/lib/dpkg/info/<package>.list`, read once) gives that package's files. Otherwise
// the resolved Exec= program, when it exists.
std::unique_ptr<ProgramLocator> makeLinuxProgramLocator(const FsRoot& root = FsRoot::system());

}  // namespace korvista::platform
