/*
 * Turns app groups, stopped processes and desktop ids into icons, keeping the results in one table
 * shared by the lookups. A lookup builds a key, returns the stored icon if there is one, and
 * otherwise resolves an icon name to a file or theme icon and stores it. App groups fall back to a
 * tinted symbol; the other two lookups can give a null icon.
 */
#include "Korvista/Views/Components/IconCache.hpp"

#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <map>

#include "Korvista/App/InstalledApps.hpp"
#include "Korvista/Models/Processes/AppListRules.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "KorvistaCore/Diagnosis/BackgroundDiagnosis.hpp"

namespace korvista {
namespace {

std::map<std::string, QIcon>& icons() {
    // Made on first use and kept until the program ends; there is no lock.
    static std::map<std::string, QIcon> table;
    return table;
}

QIcon symbolIcon(const std::string& symbol, const QColor& tint) {
    QIcon icon;
    // Three sizes let QIcon pick a near one instead of scaling a single picture.
    for (int size : {16, 32, 64}) icon.addPixmap(Symbols::pixmap(symbol, size, tint, 1.0));
    return icon;
}

// A desktop entry's Icon=: a file when it names one, else a name of the icon theme.
QIcon namedIcon(const std::string& name) {
    const QString qname = QString::fromStdString(name);
    // QIcon does not report a missing file when it is made from a path, so the check here lets
    // callers see a null icon and fall back.
    if (!name.empty() && name.front() == '/') return QFileInfo::exists(qname) ? QIcon(qname) : QIcon();
    return name.empty() ? QIcon() : QIcon::fromTheme(qname);
}

}  // namespace

std::string IconCache::desktopIcon(const std::string& desktopFile) {
    return InstalledApps::iconOfEntryFile(desktopFile);
}

QIcon IconCache::icon(const AppStop& stop) {
    auto& entries = InstalledApps::entries();
    const auto name = BackgroundDiagnosis::iconName(stop, entries);
    if (!name) return {};
    auto& table = icons();
    // The prefix keeps an icon name from meeting a desktop id or app key of the same spelling in
    // the shared table.
    const std::string key = "stop-icon:" + *name;
    if (const auto it = table.find(key); it != table.end()) return it->second;
    // A null icon is stored too, so a name that resolves to nothing is not looked up again.
    return table.emplace(key, namedIcon(*name)).first->second;
}

QIcon IconCache::appIcon(const std::string& desktopID) {
    const auto* entry = InstalledApps::entries().byId(desktopID);
    // The entry is checked before the table, so an id no longer installed gives a null icon even
    // if one was stored.
    if (!entry || !entry->icon) return {};
    auto& table = icons();
    const std::string key = "desktop-id:" + desktopID;
    if (const auto it = table.find(key); it != table.end()) return it->second;
    return table.emplace(key, namedIcon(*entry->icon)).first->second;
}

QIcon IconCache::icon(const AppGroup& app) {
    return icon(app, ViewPalette::current().named(NamedColor::secondary), AppListRules::iconKey(app));
}

QIcon IconCache::icon(const AppGroup& app, const QColor& symbolTint) {
    return icon(app, symbolTint,
                AppListRules::iconKey(app) + "|" + symbolTint.name(QColor::HexArgb).toStdString());
}

QIcon IconCache::icon(const AppGroup& app, const QColor& symbolTint, const std::string& key) {
    auto& table = icons();
    if (const auto it = table.find(key); it != table.end()) return it->second;
    QIcon icon;
    if (app.bundlePath) icon = namedIcon(desktopIcon(*app.bundlePath));
    // Reached without a desktop entry, or when its icon could not be resolved; the symbol differs
    // between the two cases.
    if (icon.isNull())
        icon = symbolIcon(app.bundlePath ? "square.grid.2x2" : AppListRules::fallbackSymbol(app), symbolTint);
    table.emplace(key, icon);
    return icon;
}

std::size_t IconCache::size() {
    return icons().size();
}

}  // namespace korvista
