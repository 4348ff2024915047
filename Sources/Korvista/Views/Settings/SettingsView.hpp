#pragma once

#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>
#include <string>

#include "Korvista/Models/Settings/SettingsWindowRules.hpp"

class QButtonGroup;
class QStackedWidget;

namespace korvista {

class AppSignals;
class BackgroundQueue;
class Defaults;
class HelperClient;
class MonitorReader;
class SamplingControl;
class SettingsPlaces;
class LoginItemService;
class Updates;

// What the settings window works with. The application context owns all of it.
struct SettingsEnvironment {
    MonitorReader& monitor;
    SamplingControl& sampling;
    // The login item.
    LoginItemService& loginItem;
    Defaults& defaults;
    AppSignals& appSignals;
    // The settings import reads its file here.
    BackgroundQueue& background;
    HelperClient& helper;
    Updates& updates;
    const SettingsPlaces& places;
    // Writes the settings to their file; false when they could not be saved.
    std::function<bool()> saveSettings;
    // Ends the application's quit sequence and starts it again with the same arguments (after an import).
    std::function<void()> restart;
};

// The settings window: eight panes in tabs, the one shown kept in `settingsTab`. Each pane is built the first
// time it is shown and writes its settings the moment they change. Main thread only.
class SettingsView final : public QWidget {
    Q_OBJECT
public:
    explicit SettingsView(SettingsEnvironment env, QWidget* parent = nullptr);

    // Shows the pane `settingsTab` names now, then brings the window forward.
    void open();
    // Shows the pane `settingsTab` names now (General for a tag that is no pane's), without writing it.
    void syncTab();
    // The tag of the pane shown.
    std::string currentTagForTests() const;
    // A click on a pane's tab: shows it and stores its tag.
    void selectTab(int index);
    QStringList tabLabelsForTests() const;
    // The pane's widget, built on demand (tests and captures).
    QWidget* pane(std::string_view tag);

    QSize sizeHint() const override;

    // Puts the window in a screen's usable area (its ideal size shrunk to it, centred there), as the first
    // opening does with the screen under the pointer.
    void placeIn(const QRect& area);

private:
    QWidget* build(std::size_t index);
    QWidget* makePane(std::string_view tag);

    SettingsEnvironment env_;
    void showPane(std::size_t index);

    QButtonGroup* buttons_;
    QStackedWidget* stack_;
    std::array<QWidget*, SettingsWindowRules::panes.size()> pages_{};
    std::array<QWidget*, SettingsWindowRules::panes.size()> built_{};
    bool sized_ = false;
};

}  // namespace korvista
