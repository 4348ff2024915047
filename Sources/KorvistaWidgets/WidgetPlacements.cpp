#include "KorvistaWidgets/WidgetPlacements.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <algorithm>
#include <filesystem>

#include "Platform/Base/Files.hpp"
#include "Platform/Base/IniFile.hpp"

namespace korvista {

namespace {

// A file of a hundred widgets is a few kilobytes.
constexpr std::size_t kFileLimit = std::size_t{1} << 20;

QString fromView(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A desktop entry's Exec= argument: quoted, with the characters the format reserves escaped.
QString quotedArgument(const QString& argument) {
    QString out = QStringLiteral("\"");
    for (const QChar ch : argument) {
        // Quoting escapes these with a backslash, and the value's own escaping doubles that backslash.
        if (ch == QLatin1Char('\\')) {
            out += QStringLiteral("\\\\\\\\");
            continue;
        }
        if (ch == QLatin1Char('"') || ch == QLatin1Char('`') || ch == QLatin1Char('$'))
            out += QStringLiteral("\\\\");
        if (ch == QLatin1Char('%')) {
            out += QStringLiteral("%%");
            continue;
        }
        out += ch;
    }
    out += QLatin1Char('"');
    return out;
}

}  // namespace

QString WidgetPlacements::configHome() {
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return xdg;
    return QDir::homePath() + QStringLiteral("/.config");
}

WidgetPlacements::WidgetPlacements()
    : WidgetPlacements(configHome() + QStringLiteral("/Korvista/KorvistaWidgets.conf"),
                       configHome() + QStringLiteral("/autostart"), QCoreApplication::applicationFilePath()) {
}

WidgetPlacements::WidgetPlacements(QString settingsFile, QString autostartFolder, QString program)
    : settingsFile_(std::move(settingsFile)),
      autostartFolder_(std::move(autostartFolder)),
      program_(std::move(program)) {}

QString WidgetPlacements::autostartFile() const {
    return autostartFolder_ + QStringLiteral("/at.quorvel.korvista.widgets.desktop");
}

QPoint WidgetPlacements::freePosition(const std::vector<QRect>& taken, QSize size, QRect area) {
    constexpr int margin = 40;  // from the screen's edge
    constexpr int gap = 16;     // between two widgets
    constexpr int step = 8;
    const auto freeAt = [&](QPoint at) {
        const QRect spot = QRect(at, size).adjusted(-gap, -gap, gap, gap);
        return std::none_of(taken.begin(), taken.end(), [&](const QRect& r) { return r.intersects(spot); });
    };
    for (int y = area.top() + margin; y + size.height() <= area.bottom() + 1 - margin / 2; y += step)
        for (int x = area.left() + margin; x + size.width() <= area.right() + 1 - margin / 2; x += step)
            if (freeAt({x, y})) return {x, y};
    // No room left: offset from the last one, so the new widget is at least seen apart from it.
    const int n = static_cast<int>(taken.size());
    return area.topLeft() + QPoint(margin + 24 * (n % 10), margin + 24 * (n % 10));
}

QString WidgetPlacements::autostartEntry(const QString& program) {
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=Korvista Widgets\nExec=") +
           quotedArgument(program) + QStringLiteral("\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n");
}

std::vector<PlacedWidget> WidgetPlacements::load() const {
    // The program starts at every login: a pipe at the path must not hold it in open(), and a file that
    // cannot be read or is no INI text is kept aside, not overwritten by the next placement.
    const std::filesystem::path path = settingsFile_.toStdString();
    if (platform::checkIniFile(path, kFileLimit) != platform::IniFileState::fine) return {};
    QSettings settings(settingsFile_, QSettings::IniFormat);
    if (settings.status() == QSettings::FormatError) {
        platform::keepDamagedFile(path, "it does not decode");
        return {};
    }
    std::vector<PlacedWidget> out;
    const int listed = settings.beginReadArray(QStringLiteral("widgets"));
    // The count is the file's word only up to what a desktop holds.
    const int count = std::clamp(listed, 0, maximumWidgets);
    bool dropped = count != listed;
    for (int i = 0; i < count; ++i) {
        settings.setArrayIndex(i);
        const auto kind =
            widgetKindFromIdentifier(settings.value(QStringLiteral("kind")).toString().toStdString());
        const auto family =
            widgetFamilyFromString(settings.value(QStringLiteral("family")).toString().toStdString());
        const auto metric = metricOptionFromString(
            settings.value(QStringLiteral("metric"), QStringLiteral("cpu")).toString().toStdString());
        const auto fits = [&] {
            const auto& families = widgetKindInfo(*kind).families;
            return std::find(families.begin(), families.end(), *family) != families.end();
        };
        if (!kind || !family || !metric || !fits()) {
            dropped = true;
            continue;
        }
        PlacedWidget w;
        w.id = settings.value(QStringLiteral("id")).toString();
        if (w.id.isEmpty()) w.id = QStringLiteral("widget-%1").arg(i);
        w.kind = *kind;
        w.family = *family;
        w.metric = *metric;
        w.position = QPoint(settings.value(QStringLiteral("x"), 0).toInt(),
                            settings.value(QStringLiteral("y"), 0).toInt());
        out.push_back(w);
    }
    settings.endArray();
    // What could not be read is kept aside, and the widgets that could are written back at once, so they
    // come back at the next login too.
    if (dropped && platform::keepDamagedFile(path, "some of its widgets cannot be read")) save(out);
    return out;
}

bool WidgetPlacements::save(const std::vector<PlacedWidget>& widgets) const {
    QDir().mkpath(QFileInfo(settingsFile_).absolutePath());
    {
        QSettings settings(settingsFile_, QSettings::IniFormat);
        settings.remove(QStringLiteral("widgets"));
        settings.beginWriteArray(QStringLiteral("widgets"), static_cast<int>(widgets.size()));
        for (std::size_t i = 0; i < widgets.size(); ++i) {
            const auto& w = widgets[i];
            settings.setArrayIndex(static_cast<int>(i));
            settings.setValue(QStringLiteral("id"), w.id);
            settings.setValue(QStringLiteral("kind"), fromView(widgetKindInfo(w.kind).identifier));
            settings.setValue(QStringLiteral("family"), fromView(toString(w.family)));
            settings.setValue(QStringLiteral("metric"), fromView(toString(w.metric)));
            settings.setValue(QStringLiteral("x"), w.position.x());
            settings.setValue(QStringLiteral("y"), w.position.y());
        }
        settings.endArray();
        settings.sync();
        if (settings.status() != QSettings::NoError) return false;
    }
    QFile::setPermissions(settingsFile_, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    const QString entry = autostartFile();
    if (widgets.empty()) return !QFile::exists(entry) || QFile::remove(entry);
    QDir().mkpath(autostartFolder_);
    // A desktop entry, readable as the session's others are.
    return platform::writeFileAtomically(entry.toStdString(), autostartEntry(program_).toStdString(), 0644);
}

}  // namespace korvista
