#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>
#include <vector>

#include "WidgetData/WidgetRules.hpp"

namespace korvista {

// One widget the user put on the desktop.
struct PlacedWidget {
    QString id;  // stable for the widget's life, a new one for each widget added
    WidgetKind kind = WidgetKind::metric;
    MetricOption metric = MetricOption::cpu;    // the Metric widget's choice
    WidgetFamily family = WidgetFamily::small;  // small for Metric; medium or large for Overview
    QPoint position;

    friend bool operator==(const PlacedWidget&, const PlacedWidget&) = default;
};

// The placed widgets, kept in the widget program's own settings file (none of the application's keys), and
// the autostart entry that brings the program back at login while any widget is placed.
class WidgetPlacements {
public:
    // Default: $XDG_CONFIG_HOME/Korvista/KorvistaWidgets.conf and $XDG_CONFIG_HOME/autostart.
    WidgetPlacements();
    WidgetPlacements(QString settingsFile, QString autostartFolder, QString program);

    // More than a desktop holds: a larger count in the file is taken as this many.
    static constexpr int maximumWidgets = 100;

    // Widgets whose kind, metric or family cannot be read are left out; the file is then kept aside
    // (platform::keepDamagedFile) and the widgets read are stored again. A file that cannot be read (a pipe
    // is not waited for) or is no INI text is kept aside and gives none.
    std::vector<PlacedWidget> load() const;
    // Stores the list and writes or removes the autostart entry; false when a file could not be written.
    bool save(const std::vector<PlacedWidget>& widgets) const;

    const QString& settingsFile() const { return settingsFile_; }
    QString autostartFile() const;
    // Where a new widget of `size` goes inside `area`: the first place, row by row from the top left, that
    // keeps a gap to every widget in `taken`; a place off the others' top left corners when the area is full.
    static QPoint freePosition(const std::vector<QRect>& taken, QSize size, QRect area);
    // The autostart entry's text for a program path.
    static QString autostartEntry(const QString& program);
    // $XDG_CONFIG_HOME (an absolute one) or ~/.config.
    static QString configHome();

private:
    QString settingsFile_;
    QString autostartFolder_;
    QString program_;
};

}  // namespace korvista
