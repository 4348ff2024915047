#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Korvista/MenuBar/MenuBarLayoutStatus.hpp"
#include "Korvista/MenuBar/MenuBarPanel.hpp"
#include "Korvista/Models/MenuBar/MenuBarItemConfig.hpp"
#include "Korvista/Models/MenuBar/MenuBarLayout.hpp"
#include "Korvista/Models/MenuBar/MenuBarPanelRules.hpp"

class QMenu;
class QWidget;

namespace korvista {

class PipelineServices;
class AppSignals;
class Defaults;
class MenuBarLayoutStatus;
class MenuBarSession;
class MenuBarWidget;
class MonitorReader;
class SamplingControl;

// The application's tray items. From the stored item list it shows one tray icon per item (separate layout)
// or one icon that draws every value side by side (combined layout), redraws them after every sample and
// every second for clocks, combines them when they do not fit, and answers clicks with the drop-down panel
// and a menu of quick actions. Started once at launch, after the monitor; the application context owns it.
// Main thread only.
class StatusItemsController final : public QObject {
    Q_OBJECT
public:
    // What the controller works with; the application's own is `live()`.
    struct Environment {
        Defaults* defaults = nullptr;
        MonitorReader* monitor = nullptr;
        SamplingControl* sampling = nullptr;
        PipelineServices* services = nullptr;
        MenuBarLayoutStatus* layoutStatus = nullptr;  // what the fit checks found, for the settings pane
        AppSignals* appSignals = nullptr;             // none: the item list is not followed
        MenuBarSession* session = nullptr;            // none: no retries after wakes, unlocks, tray exits
        bool snapshotMode = false;                    // the snapshot runner runs: items show whatever
                                                      // the presence, and reloads are logged
        std::function<double()> now;                  // wall clock, seconds since 1970
        std::function<QRect(const QSystemTrayIcon&)> geometry;  // an icon's box on screen; empty: unknown
        std::function<std::vector<MenuBarRules::Screen>()> screens;  // every screen, in points
        std::function<bool()> asleep;                                // the machine is going to sleep
        std::function<bool()> locked;                                // the session's screen is locked
        std::function<bool()> darkTray;                              // the tray's background is dark
        std::function<QPoint()> cursor;                              // where the pointer is on screen
        std::function<double()> scale;                               // pixels per point of the images
        // Whether a tray host shows the items; empty: one does. Without one (and outside the snapshot
        // runner) nothing is drawn.
        std::function<bool()> trayHost;
        std::function<QWidget*(MenuBarPanelTab, std::function<void()> close)> makePanel;
        std::function<void(const std::optional<std::string>&)> openMain;
        std::function<void(const std::optional<std::string>&)> openSettings;
        std::function<void()> quit;

        // Over the panel's context (its monitor, services, settings and window openers), the signals, the
        // layout status and the session of the application.
        static Environment live(const MenuBarPanel::Context& panel, AppSignals& appSignals,
                                MenuBarLayoutStatus& layoutStatus, MenuBarSession& session,
                                bool snapshotMode);
    };

    struct Entry {
        MenuBarItemConfig config;
        QSystemTrayIcon* item = nullptr;
    };

    explicit StatusItemsController(Environment environment, QObject* parent = nullptr);
    ~StatusItemsController() override;

    // Once, at launch: builds the items, then follows the samples, the item-list signal, the screens, the
    // session's wakes and unlocks, and the clock.
    void start();
    // Removes every tray item and builds them again from the stored list.
    void reload();
    // Draws the items again from fresh readings; `onlyClocks` redraws only separate clock items.
    void refresh(bool onlyClocks);

    // Fit detection.
    bool canJudgeFit() const;
    std::optional<bool> isHidden(const QSystemTrayIcon& item,
                                 const std::vector<QSystemTrayIcon*>& among) const;
    void checkFit(bool confirming);
    void retryIfReduced(double seconds);

    // Clicks. A left (or middle) click opens the panel on the clicked value's tab; the right button's menu
    // is the icon's context menu, filled anew each time it opens.
    void clicked(QSystemTrayIcon* item, QSystemTrayIcon::ActivationReason reason);
    void togglePopover(QSystemTrayIcon* from, MenuBarPanelTab tab);
    void closePopover();
    void fillMenu(QMenu& menu);
    void perform(MenuBarRules::MenuAction action, const std::string& represented);

    // State, read by tests and the settings pane.
    const std::vector<Entry>& entries() const { return entries_; }
    QSystemTrayIcon* combined() const { return combined_; }
    const std::vector<MenuBarRules::Segment>& segments() const { return segments_; }
    const std::vector<MenuBarItemConfig>& configs() const { return configs_; }
    std::int64_t combinedLimit() const { return combinedLimit_; }
    std::int64_t reloads() const { return reloads_; }
    // Pictures drawn since the start; an item whose reading draws as before is not drawn again.
    std::int64_t renders() const { return renders_; }
    bool popoverShown() const;
    std::optional<MenuBarPanelTab> popoverTabForTests() const { return popoverTab_; }
    QSystemTrayIcon* popoverButton() const { return popoverButton_; }
    QImage combinedImageForTests() const { return combinedImage_; }
    QImage imageOfForTests(const QSystemTrayIcon* item) const;

    // Draws a glyph at the given scale; an empty image when it draws nothing.
    static QImage render(const MenuBarWidget& widget, double scale);

private:
    QSystemTrayIcon* makeItem(const QString& name, const QString& tooltip);
    void removeAll();
    void refreshCombined(QSystemTrayIcon* item, bool strained);
    bool strained() const;
    void setImage(QSystemTrayIcon* item, const QImage& image, bool templateImage);
    void setToolTip(QSystemTrayIcon* item, const std::string& text);
    void after(double seconds, std::function<void()> work);
    void itemsChanged();
    // Runs the one-second clock timer exactly while a clock item is shown.
    void followClock();
    void debug(const std::string& line) const;
    MenuBarLayout layout() const;

    Environment env_;
    std::vector<Entry> entries_;
    QSystemTrayIcon* combined_ = nullptr;
    std::vector<MenuBarRules::Segment> segments_;
    std::vector<MenuBarItemConfig> configs_;
    std::int64_t combinedLimit_ = std::numeric_limits<std::int64_t>::max();
    std::unique_ptr<QWidget> popover_;
    QPointer<QSystemTrayIcon> popoverButton_;
    std::optional<MenuBarPanelTab> popoverTab_;
    std::int64_t reloads_ = 0;
    bool started_ = false;
    std::vector<std::pair<QSystemTrayIcon*, QImage>> images_;
    // What each item's picture was last drawn from (the combined item's under its own pointer).
    struct Drawn {
        std::vector<ModuleReading> readings;
        bool strain = false;
        double cell = 0;
        double scale = 0;
        std::int64_t limit = 0;
        friend bool operator==(const Drawn&, const Drawn&) = default;
    };
    // True when `item` was last drawn from `drawn`; otherwise records it as drawn from it.
    bool drawnAlike(const QSystemTrayIcon* item, Drawn drawn);
    std::vector<std::pair<const QSystemTrayIcon*, Drawn>> drawn_;
    std::int64_t renders_ = 0;
    QImage combinedImage_;
    std::size_t combinedCount_ = 0;  // values the combined item holds; the tray cell may show fewer
    qint64 popoverClosedAt_ = 0;
    bool darkTray_ = false;
    QTimer clock_;
    MenuBarLayoutStatus ownStatus_;  // when the environment names none
};

}  // namespace korvista
