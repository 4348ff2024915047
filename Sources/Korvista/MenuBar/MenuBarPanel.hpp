#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Korvista/Models/MenuBar/MenuBarPanelRules.hpp"
#include "Korvista/Models/Processes/ProcessActions.hpp"
#include "KorvistaCore/Projects/DevServer.hpp"

class QLabel;
class QVBoxLayout;

namespace korvista {

class PipelineServices;
class AppSignals;
class Defaults;
class MonitorReader;
class SamplingControl;
struct ViewPalette;

// The drop-down panel of the tray: a header, a row of tabs, the chosen tab's page (overview tiles, the
// details of one live metric, the battery or the development servers), the busiest apps and a footer. It
// reads the monitor and the services object and stores its own choices in the settings; while it is on
// screen it tells the monitor, so sampling keeps the foreground pace. Main thread only.
class MenuBarPanel final : public QWidget {
    Q_OBJECT
public:
    using Tab = MenuBarPanelTab;

    // What the panel works with; `live()` gives the application's dialogs, process actions and timers.
    struct Context {
        MonitorReader* monitor = nullptr;
        SamplingControl* sampling = nullptr;
        PipelineServices* services = nullptr;
        Defaults* defaults = nullptr;
        AppSignals* appSignals = nullptr;  // none: the panel does not follow changes of its settings
        std::function<double()> now;
        // A warning alert with the action button first and "Cancel" second; true for the action.
        std::function<bool(const std::string& message, const std::string& informative,
                           const std::string& action)>
            confirm;
        // An informational alert with a single "OK".
        std::function<void(const std::string& message, const std::string& informative)> inform;
        std::function<bool(const DevServer&)> stopServer;
        std::function<ProcessActions::Outcome(const AppGroup&, bool force)> quitApp;
        std::function<void(const std::optional<std::string>& page)> openMain;
        std::function<void(const std::optional<std::string>& tab)> openSettings;
        std::function<void()> terminate;
        // Runs the work on the main thread after the given seconds.
        std::function<void(double seconds, std::function<void()> work)> later;

        // Over the application's monitor, services, settings and signals; `openMain` and `openSettings` open
        // its windows.
        static Context live(MonitorReader& monitor, SamplingControl& sampling, PipelineServices& services,
                            Defaults& defaults, AppSignals& appSignals,
                            std::function<void(const std::optional<std::string>&)> openMain,
                            std::function<void(const std::optional<std::string>&)> openSettings);
    };

    MenuBarPanel(Context context, std::optional<Tab> initialTab = std::nullopt,
                 std::function<void()> close = {}, QWidget* parent = nullptr);
    ~MenuBarPanel() override;

    // The tabs in the tab row, from the hidden-tabs setting.
    std::vector<Tab> visibleTabs() const;
    // A battery or an accessory's: without either the battery tab and tile are left out.
    bool hasBattery() const;
    // The tab shown: the stored tab (overview when unknown).
    Tab tab() const;
    // Stores the tab and shows it.
    void selectTab(Tab tab);
    // Reads everything again and redraws; also when the panel settings changed.
    void refresh();

    // Footer and row actions.
    void openMainWindow();
    void openSettingsWindow();
    void quitApplication();
    void pressTile(PanelTile tile);
    // Confirms, then stops one development server and rescans a second later.
    void stop(const DevServer& server, const std::string& project);
    // Confirms, then quits an app group; a refusal is reported in an alert.
    void quit(const AppGroup& app, bool force);

    // What the panel shows now (tests).
    std::vector<std::string> shownTextsForTests() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The panel is built one part at a time: the header and tab row, the chosen tab's page, the busiest
    // apps and the footer. Each part adds the updaters that refresh it.
    void build();
    struct TabPage {
        QWidget* page;
        QVBoxLayout* column;
        const ViewPalette& palette;
        std::optional<QColor> tint;
    };
    void buildOverview(const TabPage& tab);
    void buildBattery(const TabPage& tab);
    void buildProjects(const TabPage& tab);
    void buildMetric(const TabPage& tab, Metric which);
    void buildBusiest(QVBoxLayout* column, Tab current, const ViewPalette& palette);
    void buildFooter(QVBoxLayout* column, const ViewPalette& palette);
    const ViewPalette& look() const;
    PanelTheme theme() const;
    std::optional<NamedColor> accent() const;

    Context ctx_;
    std::optional<Tab> initialTab_;
    std::function<void()> close_;
    QVBoxLayout* root_ = nullptr;
    QWidget* body_ = nullptr;
    std::string signature_;
    // Each sets one shown value from the latest readings; rebuilt with the body.
    std::vector<std::function<void()>> updaters_;
};

}  // namespace korvista
