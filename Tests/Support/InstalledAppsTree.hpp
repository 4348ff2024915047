#pragma once

#include <string>
#include <vector>

#include "Support/TempTree.hpp"

namespace korvista::test {

// A machine with four apps, one of each kind of installation: a Debian package ("editor"), an AppImage
// ("Tool"), a Flatpak ("org.gnome.Maps") and a snap ("firefox"), with their desktop entries and a bare
// entry whose program is missing ("Ghost"). `dataFolders()` are the folders that hold the entries.
inline void installApps(TempTree& tree) {
    tree.file("/usr/share/applications/org.example.Editor.desktop",
              "[Desktop Entry]\nType=Application\nName=Editor\nExec=/usr/bin/editor %F\nIcon=editor\n")
        .file("/usr/bin/editor", std::string(5000, 'e'))
        .file("/usr/share/editor/data.bin", std::string(20000, 'd'))
        .file(
            "/var/lib/dpkg/info/editor:amd64.list",
            "/.\n/usr\n/usr/bin\n/usr/bin/editor\n/usr/share\n/usr/share/editor\n/usr/share/editor/data.bin\n"
            "/usr/share/applications\n/usr/share/applications/org.example.Editor.desktop\n")
        .file("/var/lib/dpkg/info/other.list", "/usr/bin/other\n/usr/share/applications/other.desktop\n")
        .file("/usr/local/share/applications/tool.desktop",
              "[Desktop Entry]\nType=Application\nName=Tool\nExec=\"/opt/Tool-1.2.AppImage\" --no-sandbox\n")
        .file("/opt/Tool-1.2.AppImage", std::string(30000, 't'))
        .file("/var/lib/flatpak/exports/share/applications/org.gnome.Maps.desktop",
              "[Desktop Entry]\nType=Application\nName=Maps\nExec=/usr/bin/flatpak run --branch=stable "
              "--arch=x86_64 --command=gnome-maps org.gnome.Maps\n")
        .link("/var/lib/flatpak/app/org.gnome.Maps/current", "x86_64/stable")
        .link("/var/lib/flatpak/app/org.gnome.Maps/x86_64/stable/active", "0123abcd")
        .file("/var/lib/flatpak/app/org.gnome.Maps/x86_64/stable/0123abcd/files/bin/gnome-maps",
              std::string(40000, 'm'))
        .file("/var/lib/snapd/desktop/applications/firefox_firefox.desktop",
              "[Desktop Entry]\nType=Application\nName=Firefox Web Browser\nExec=/snap/bin/firefox %u\n")
        .link("/snap/firefox/current", "4200")
        .file("/var/lib/snapd/snaps/firefox_4200.snap", std::string(50000, 'f'))
        .file("/usr/share/applications/ghost.desktop",
              "[Desktop Entry]\nType=Application\nName=Ghost\nExec=ghost-program\n");
}

inline std::vector<std::string> dataFolders() {
    return {"/usr/local/share", "/usr/share", "/var/lib/flatpak/exports/share", "/var/lib/snapd/desktop"};
}

}  // namespace korvista::test
