#pragma once

#include <QColor>
#include <QIcon>
#include <string>

#include "KorvistaCore/Events/AppStop.hpp"
#include "KorvistaCore/Model/ProcessRecords.hpp"

namespace korvista {

// App icons by key (the group's desktop entry, else its first process's executable, else its id): the
// desktop entry's Icon= through the icon theme or its file, else a symbol for the system group and for
// command-line tools. Made once per key and kept for the run. Main thread only.
class IconCache {
public:
    static QIcon icon(const AppGroup& app);
    // The same with the symbol, for an app without an icon of its own, drawn in `symbolTint`: for a place
    // whose background does not follow the light or dark look (the notch is always dark).
    static QIcon icon(const AppGroup& app, const QColor& symbolTint);
    // The icon of the app a stopped process belonged to; a null icon when it had none.
    static QIcon icon(const AppStop& stop);
    // The icon of the app installed under a desktop id; a null icon when there is none.
    static QIcon appIcon(const std::string& desktopID);
    // The Icon= value of a desktop entry file; empty when it has none.
    static std::string desktopIcon(const std::string& desktopFile);
    static std::size_t size();

private:
    static QIcon icon(const AppGroup& app, const QColor& symbolTint, const std::string& key);
};

}  // namespace korvista
