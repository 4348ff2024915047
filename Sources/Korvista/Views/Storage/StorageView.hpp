#pragma once

#include <QPointer>
#include <QScrollArea>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "Korvista/Models/Storage/StorageRules.hpp"

class QLabel;
class QVBoxLayout;

namespace korvista {

class BackgroundQueue;
class DesktopActions;
class MonitorReader;
class PageRegistry;
class PageRequest;
class StorageServices;
class AppsTabState;
class BigNumber;
class UsageBar;

// A row of text segments of which one is chosen.
class SegmentedControl final : public QWidget {
    Q_OBJECT
public:
    SegmentedControl(std::vector<std::string> titles, int selected, QWidget* parent = nullptr);
    int selected() const { return selected_; }
    void setSelected(int index);
    QSize sizeHint() const override;
    // The segment under a point, for clicks and tests.
    std::optional<int> segmentAt(const QPoint& point) const;

signals:
    void chosen(int index);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    std::vector<std::string> titles_;
    int selected_;
};

// The Storage page: the startup volume's free space, the tab bar and the chosen tab.
class StorageView final : public QScrollArea {
    Q_OBJECT
public:
    StorageView(StorageServices& storage, DesktopActions& desktop, MonitorReader& monitor,
                PageRequest& pageRequest, const PageRegistry& pages, BackgroundQueue& background,
                QWidget* parent = nullptr);
    StorageRules::Tab tab() const { return tab_; }
    void setTab(StorageRules::Tab tab);
    QWidget* tabContentForTests() const { return tabContent_; }
    SegmentedControl* tabBarForTests() const { return tabBar_; }
    // The Apps tab's ticks, opened apps and outcome, kept while the page lives.
    AppsTabState& appsStateForTests() const { return *appsState_; }

protected:
    void showEvent(QShowEvent*) override;

private:
    void refreshHeader();
    void showTab();
    // The tab a page request asked this page for, taken once.
    std::optional<StorageRules::Tab> askedTab();

    StorageServices& storage_;
    DesktopActions& desktop_;
    MonitorReader& monitor_;
    PageRequest& pageRequest_;
    const PageRegistry& pages_;
    BackgroundQueue& background_;
    AppsTabState* appsState_;
    StorageRules::Tab tab_ = StorageRules::Tab::explore;
    QVBoxLayout* column_;
    QLabel* volumeName_;
    BigNumber* free_;
    UsageBar* used_;
    SegmentedControl* tabBar_;
    QPointer<QWidget> tabContent_;
};

// Registers the page "storage". The System Data, Duplicates and Clean up tabs are pages registered under
// "storage/systemData", "storage/duplicates" and "storage/cleanup" (`registerCleanupViews`); without them
// they show their title.
void registerStorageViews(PageRegistry& pages, StorageServices& storage, DesktopActions& desktop,
                          MonitorReader& monitor, PageRequest& pageRequest, BackgroundQueue& background);

}  // namespace korvista
