#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <set>
#include <string>

#include "Korvista/Models/Processes/ProcessActions.hpp"
#include "Korvista/Models/Storage/AppsRules.hpp"

class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace korvista {

class MonitorReader;
class DesktopActions;
class StorageServices;

// What the Apps tab keeps while the Storage page lives: it survives switching tabs, not the page.
class AppsTabState final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    std::set<std::string> selected;  // ticked places, by path
    std::set<std::string> expanded;  // opened apps, by id
    std::optional<std::string> result;
    bool refused = false;  // the result is a refusal: nothing moved

signals:
    void resultChanged();
};

// The Apps tab: every app's disk use with its folders; caches ticked and moved to the Trash, an app the user
// installed uninstalled, each after a question.
class AppsTab final : public QWidget {
    Q_OBJECT
public:
    AppsTab(StorageServices& storage, DesktopActions& desktop, MonitorReader& monitor, AppsTabState& state,
            QWidget* parent = nullptr);

    void toggleExpanded(const std::string& id);
    void setTicked(const std::string& path, bool ticked);
    void selectAllCaches();
    void selectNone();
    // What the questions' destructive buttons run.
    void trash();
    // Asks the app's running copies to quit, then after 1.5 s moves its places, unless it still runs.
    void uninstall(const AppDiskUsage& app);
    // The process actions the quit requests go through; the live ones unless a test sets others.
    void setQuitSystemForTests(const ProcessActions::System* system) { quitSystem_ = system; }

    static constexpr int quitWaitMs = 1500;

private:
    void rebuild();
    void refreshProgress();
    void askTrash();
    void askUninstall(const AppDiskUsage& app);
    QWidget* scanCard();
    QWidget* selectionRow();
    QWidget* listCard();
    QWidget* appRow(const AppDiskUsage& app, uint64_t top, QWidget* parent);
    QWidget* locationRow(const StorageLocation& location, QWidget* parent);

    StorageServices& storage_;
    DesktopActions& desktop_;
    MonitorReader& monitor_;
    AppsTabState& state_;
    const ProcessActions::System* quitSystem_ = nullptr;
    QVBoxLayout* column_;
    QWidget* body_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* progressItem_ = nullptr;
    bool scanning_ = false;
};

}  // namespace korvista
