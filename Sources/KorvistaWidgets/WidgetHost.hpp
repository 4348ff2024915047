#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "KorvistaWidgets/WidgetPlacements.hpp"
#include "Platform/Desktop/BusSignals.hpp"
#include "WidgetData/WidgetRules.hpp"
#include "WidgetUI/WidgetViews.hpp"

class QMenu;

namespace korvista {

class WidgetHost;

// One placed widget on the desktop: a frameless tile below other windows, with no taskbar entry, moved by
// dragging and set up from its right-click menu.
class DesktopWidgetWindow final : public QWidget {
    Q_OBJECT
public:
    DesktopWidgetWindow(WidgetHost& host, PlacedWidget placed);

    const PlacedWidget& placed() const { return placed_; }
    void setPlaced(const PlacedWidget& placed);
    // The timeline entry drawn now.
    void show(const SnapshotEntry& entry);
    const SnapshotEntry& entry() const { return entry_; }
    // The texts of the last drawing, in drawing order.
    const std::vector<QString>& drawnTextsForTests() const { return texts_; }
    // The right-click menu (the caller owns it).
    QMenu* makeMenu();
    bool dark() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    using QWidget::show;

    WidgetHost& host_;
    PlacedWidget placed_;
    SnapshotEntry entry_;
    std::vector<QString> texts_;
    std::optional<QPoint> dragOffset_;  // when the window system cannot move the window itself
};

// The gallery: both widgets with their name, description and sizes, a preview of each, and the recommended
// Metric widgets; a click adds one.
class WidgetGalleryWindow final : public QWidget {
    Q_OBJECT
public:
    explicit WidgetGalleryWindow(WidgetHost& host);

    // Redraws the previews from the file (or the sample when there is none).
    void refresh();
    // The texts of the previews' last drawing, for tests.
    std::vector<QString> previewTextsForTests() const;

private:
    WidgetHost& host_;
    std::vector<QWidget*> previews_;
};

// The widget program: the placed widgets' windows, fed from the snapshot file the application writes. Each
// window shows its timeline's first entry, switches to the second at its date and reads the file again at the
// reload date, when the file's folder changes and after a wake.
class WidgetHost final : public QObject {
    Q_OBJECT
public:
    struct Options {
        WidgetPlacements placements{};
        std::optional<std::filesystem::path> file{};  // the snapshot file; absent: none can be read
        std::function<double()> clock{};              // seconds since 1970; the system clock when empty
        // The bus on which logind announces wakes: absent for the system bus, empty for none, else the
        // address of another bus.
        std::optional<QString> sleepBus{};
    };

    explicit WidgetHost(Options options);
    ~WidgetHost() override;

    // Shows the stored widgets, or the gallery when none is placed.
    void start();

    // What a timeline request gives: an entry dated now with the file's snapshot (none when unreadable).
    WidgetTimeline timeline(MetricOption metric) const;
    // What a snapshot request gives (the gallery's previews): the file's snapshot, else the sample.
    WidgetSnapshot previewSnapshot() const;

    // Reads the file again and rebuilds every window's timeline.
    void reload();
    // Moves every window to the entry of its timeline that holds at the clock's time, and reloads when the
    // reload date has come. The timers call it; tests with a fake clock call it directly.
    void tick();

    // Changes from the widgets' menus and the gallery; each is stored at once.
    QString add(WidgetKind kind, WidgetFamily family, MetricOption metric = MetricOption::cpu);
    void chooseMetric(const QString& id, MetricOption metric);
    void setFamily(const QString& id, WidgetFamily family);
    void remove(const QString& id);
    void moved(const QString& id, QPoint position);
    void openGallery();

    std::vector<DesktopWidgetWindow*> windows() const;
    DesktopWidgetWindow* window(const QString& id) const;
    WidgetGalleryWindow* galleryForTests() const { return gallery_; }
    const std::vector<PlacedWidget>& placed() const { return placed_; }
    double now() const;

private slots:
    void prepareForSleep(bool sleeping);

private:
    struct Shown {
        QPointer<DesktopWidgetWindow> window;
        WidgetTimeline timeline;
    };
    void store();
    void watchFolder();
    void schedule();
    void open(const PlacedWidget& placed);
    std::optional<WidgetSnapshot> readFile() const;

    Options options_;
    std::vector<PlacedWidget> placed_;
    std::map<QString, Shown> shown_;
    QPointer<WidgetGalleryWindow> gallery_;
    QFileSystemWatcher watcher_;
    QTimer timer_;
    QTimer changed_;  // gathers the bursts of a rename into one reload
    QTimer saving_;   // a drag moves the window many times; its end is stored
    double reloadAt_ = 0;
    // Last, so its thread ends before the rest goes.
    std::unique_ptr<platform::BusSignalWatch> sleeps_;
};

}  // namespace korvista
