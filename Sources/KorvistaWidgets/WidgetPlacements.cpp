#include "KorvistaWidgets/WidgetPlacements.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <algorithm>

namespace korvista {

namespace {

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

QString WidgetPlacements::autostartEntry(const QString& program) {
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=Korvista Widgets\nExec=") +
           quotedArgument(program) + QStringLiteral("\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n");
}

std::vector<PlacedWidget> WidgetPlacements::load() const {
    QSettings settings(settingsFile_, QSettings::IniFormat);
    std::vector<PlacedWidget> out;
    const int count = settings.beginReadArray(QStringLiteral("widgets"));
    for (int i = 0; i < count; ++i) {
        settings.setArrayIndex(i);
        const auto kind =
            widgetKindFromIdentifier(settings.value(QStringLiteral("kind")).toString().toStdString());
        const auto family =
            widgetFamilyFromString(settings.value(QStringLiteral("family")).toString().toStdString());
        const auto metric = metricOptionFromString(
            settings.value(QStringLiteral("metric"), QStringLiteral("cpu")).toString().toStdString());
        if (!kind || !family || !metric) continue;
        const auto& families = widgetKindInfo(*kind).families;
        if (std::find(families.begin(), families.end(), *family) == families.end()) continue;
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
    QSaveFile file(entry);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(autostartEntry(program_).toUtf8());
    return file.commit();
}

}  // namespace korvista
