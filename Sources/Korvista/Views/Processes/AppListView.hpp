#pragma once

#include <QFont>
#include <QHash>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Korvista/Models/Components/Metric.hpp"
#include "Korvista/Models/Processes/AppListRules.hpp"
#include "Korvista/Models/Processes/ProcessActions.hpp"
#include "Korvista/Views/Components/StaticTextCache.hpp"
#include "KorvistaCore/Model/SharedSnapshot.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"

namespace korvista {

class BackgroundQueue;
class Defaults;
class DesktopActions;
class MonitorReader;

// The running apps of the latest snapshot ranked by a metric, each expandable to its processes, with quit,
// force quit, pause, resume and inspect. The rows are painted by the list itself, so thousands of processes
// cost no widgets; the list forwards clicks and menus to the rules and the process actions.
class AppListView final : public QWidget {
    Q_OBJECT
public:
    // How the list asks and tells the user; tests pass their own so nothing modal opens. A missing function
    // stands for a user who cancels.
    struct Presenter {
        // A confirmation with a destructive button; true when the user confirmed.
        std::function<bool(const std::string& title, const std::string& message, const std::string& button)>
            confirm;
        std::function<void(const std::string& title, const std::string& text)> alert;
        std::function<void(std::int32_t pid, const std::string& name, QWidget* parent)> inspect;
        std::function<void(const std::string& path)> reveal;
        std::function<void(const std::string& text)> copy;
    };
    // Modal alerts, the process inspector over the monitor, the file manager and the clipboard.
    static Presenter livePresenter(MonitorReader& monitor, Defaults& defaults, BackgroundQueue& background,
                                   DesktopActions& desktop);

    AppListView(Metric metric, std::optional<std::int64_t> limit, Presenter presenter = {},
                QWidget* parent = nullptr);

    void setSnapshot(const SystemSnapshot& snapshot);
    // Holds the monitor's snapshot itself instead of a copy.
    void setSnapshot(SharedSnapshot snapshot);
    void setSearchText(std::string text);
    void setShowSystem(bool show);
    // The groups shown, in order; they live in the snapshot the list holds.
    const std::vector<const AppGroup*>& apps() const { return apps_; }
    const std::set<std::string>& expanded() const { return expanded_; }

    // The rows' actions.
    void toggle(const std::string& appID);
    // Asks for confirmation, then quits; the failure text goes to the alert.
    void requestQuit(const AppListRules::QuitRequest& request);
    ProcessActions::Outcome quit(const AppListRules::QuitRequest& request);
    // Asks for confirmation, then pauses; a refusal goes to the alert.
    void requestPause(const ProcessSample& process);
    bool pause(const ProcessSample& process);
    bool resume(const ProcessSample& process);
    void inspect(const ProcessSample& process);
    // A menu item's action on the group or process the menu was opened on.
    void act(AppListRules::RowAction action, const AppGroup& app,
             const std::optional<ProcessSample>& process);

    // The system the actions use (tests keep the live one but may swap it).
    void setActionSystemsForTests(const ProcessActions::System* quitSystem,
                                  const AppListRules::SignalSystem* signalSystem);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int) const override { return totalHeight_; }
    QSize sizeHint() const override { return {480, totalHeight_}; }
    QSize minimumSizeHint() const override { return {300, totalHeight_}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;

private:
    struct Row {
        bool isApp = true;
        std::size_t app = 0;  // index into apps_
        ProcessSample process;
        int top = 0;
        int height = 0;
    };
    // What a press or a menu was about: the group, and the process (pid and start time) of a process row.
    struct Target {
        std::string appID;
        std::optional<ProcessSample> process;
    };
    Target targetOf(const Row& row) const;
    // The rows keep their places while the pointer is over the list or a menu or question is open.
    bool holding() const { return pointerInside_ || asking_ > 0; }
    void rebuild();
    int rowAt(int y) const;
    QRect quitButtonRect(const Row& row) const;
    // Whose processes the list may quit (the quit system's user), and a group row's second line, which names
    // another user's program.
    std::uint32_t ownUID() const;
    std::string secondLine(const AppGroup& app) const;
    // What a row shows, in two parts: the name side, and the bar with the figure at the right, which most
    // samples change alone.
    struct Look {
        std::string names;
        std::string figure;
        int top = 0;
        int height = 0;
    };
    std::vector<Look> looks() const;
    int figureLeft() const;
    // `text` cut to `width` in `font`, kept from earlier paints.
    QString elided(const QString& text, const QFont& font, Qt::TextElideMode mode, int width);

    Metric metric_;
    std::optional<std::int64_t> limit_;
    Presenter presenter_;
    std::string search_;
    bool showSystem_ = true;
    SharedSnapshot snapshot_ = std::make_shared<const SystemSnapshot>();
    std::vector<const AppGroup*> apps_;  // in *snapshot_
    std::vector<Row> rows_;
    std::set<std::string> expanded_;
    double scale_ = 1;
    int hovered_ = -1;
    bool pointerInside_ = false;
    int asking_ = 0;  // menus and questions open over the list
    std::optional<Target> pressed_;
    int totalHeight_ = 0;
    std::vector<Look> looks_;
    StaticTextCache texts_;
    QHash<QString, QString> elided_;
    const ProcessActions::System* quitSystem_ = nullptr;
    bool asksWindows_ = false;  // an X11 session: a quit asks the windows first
    const AppListRules::SignalSystem* signalSystem_ = nullptr;
    mutable std::map<std::uint32_t, std::optional<std::string>> userNames_;
};

}  // namespace korvista
