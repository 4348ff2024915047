#pragma once

#include <QPointer>
#include <QScrollArea>
#include <QWidget>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Korvista/Models/Storage/BiggestRules.hpp"
#include "Korvista/Models/Storage/ExploreRules.hpp"
#include "Korvista/Models/Storage/StorageRules.hpp"

class QComboBox;
class QLineEdit;
class QPushButton;
class QTimer;
class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace korvista {

class AppsTabState;
class BackgroundQueue;
class Monitor;
class PageRegistry;
class PageRequest;
class StorageServices;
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

// "Map of" and the menu of roots (home, the drives, the whole disk), with the note for the whole disk.
class ExploreRootPicker final : public QWidget {
    Q_OBJECT
public:
    ExploreRootPicker(StorageServices& services, QWidget* parent = nullptr);
    // The menu's entries as shown (dividers included) and the chosen one.
    QComboBox* menu() const { return menu_; }

protected:
    void showEvent(QShowEvent*) override;

private:
    void refresh();
    StorageServices& services_;
    QComboBox* menu_;
    QLabel* note_;
    std::vector<ExploreRules::RootEntry> entries_;
    bool filling_ = false;
};

// The Explore tab: the disk map of the chosen root, folder by folder.
class ExploreTab final : public QWidget {
    Q_OBJECT
public:
    ExploreTab(StorageServices& storage, BackgroundQueue& background, QWidget* parent = nullptr);

    const std::optional<std::string>& folderPath() const { return folderPath_; }
    bool showAll() const { return showAll_; }
    const std::optional<std::string>& result() const { return result_; }
    const std::map<FileKind, uint64_t>& totals() const { return totals_; }
    // Opens a folder of the index (a file does nothing); the root clears the path.
    void open(int32_t id);
    void toggleShowAll();
    // The Move to Trash of a node, as the confirmation's destructive button runs it.
    void trash(int32_t id);
    // What grew's "Compare with" choice.
    void compareWith(double date);

signals:
    // The kind totals of the shown folder arrived.
    void totalsChanged();

protected:
    void showEvent(QShowEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void modelChanged();
    void rebuild();
    QWidget* emptyCard(const std::optional<std::string>& message);
    QWidget* scanningCard(double fraction, const std::string& item);
    QWidget* progressRow(double fraction, const std::string& item, QWidget* parent);
    QWidget* content(const DiskIndex& index);
    QWidget* breadcrumb(const DiskIndex& index, const DiskIndex::Node& folder);
    QWidget* summaryCard(const DiskIndex& index, const DiskIndex::Node& folder);
    QWidget* mapCard(const DiskIndex& index, const DiskIndex::Node& folder);
    QWidget* listCard(const DiskIndex& index, const DiskIndex::Node& folder);
    QWidget* whatGrewCard(const DiskIndex& index);
    void showMenu(int32_t id, const QPoint& globalPos);
    void confirmTrash(int32_t id);
    void startTotals(int32_t folder);

    StorageServices& storage_;
    BackgroundQueue& background_;
    QVBoxLayout* column_;
    QWidget* body_ = nullptr;
    std::optional<std::string> folderPath_;
    bool showAll_ = false;
    std::optional<std::string> result_;
    double width_ = 800;
    std::map<FileKind, uint64_t> totals_;
    std::string totalsKey_;
    QWidget* kindBar_ = nullptr;
    // What the body was built from: rebuilt only when this changes, the progress updated in place.
    std::string shape_;
    QProgressBar* progress_ = nullptr;
    QLabel* progressItem_ = nullptr;
    std::optional<DiskIndexModel::ScanRoot> selection_;
    std::optional<double> compareDate_;  // the older scan What grew compares with
};

// The Biggest tab: the largest files of the map, or those that match a search, with ticks and a confirmed
// Move to Trash.
class BiggestTab final : public QWidget {
    Q_OBJECT
public:
    BiggestTab(StorageServices& storage, BackgroundQueue& background, QWidget* parent = nullptr);

    QLineEdit* searchField() const { return field_; }
    const std::vector<BiggestRules::Row>& rows() const { return rows_; }
    const std::set<int32_t>& selected() const { return selected_; }
    bool searching() const { return searching_; }
    const std::optional<std::string>& message() const { return message_; }
    const std::vector<std::string>& failures() const { return failures_; }
    void setText(const std::string& text);
    void toggle(int32_t id);
    // The Move to Trash of rows, as the confirmation's destructive button runs it.
    void trash(const std::vector<BiggestRules::Row>& rows);

signals:
    // A search stored its result.
    void resultStored();

protected:
    void showEvent(QShowEvent*) override;

private:
    void modelChanged();
    void rebuild();
    void rebuildResults();
    void startSearch();
    QWidget* noIndexCard();
    QWidget* searchCard();
    void showMenu(const BiggestRules::Row& row, const QPoint& at);
    void confirm(std::vector<BiggestRules::Row> rows);
    std::vector<BiggestRules::Row> selectedRows() const;

    StorageServices& storage_;
    BackgroundQueue& background_;
    QVBoxLayout* column_;
    QWidget* body_ = nullptr;
    QWidget* results_ = nullptr;
    QVBoxLayout* resultsHost_ = nullptr;
    QLineEdit* field_ = nullptr;
    std::vector<QPushButton*> chipButtons_;
    QTimer* debounce_;
    std::string text_;
    std::vector<BiggestRules::Row> rows_;
    double seconds_ = 0;
    bool searching_ = false;
    std::set<int32_t> selected_;
    std::optional<std::string> message_;
    std::vector<std::string> failures_;
    std::string key_;        // the search whose result may be stored
    std::string bodyShape_;  // what the body was built for
};

// The Storage page: the startup volume's free space, the tab bar and the chosen tab.
class StorageView final : public QScrollArea {
    Q_OBJECT
public:
    StorageView(StorageServices& storage, Monitor& monitor, PageRequest& pageRequest,
                const PageRegistry& pages, BackgroundQueue& background, QWidget* parent = nullptr);
    StorageRules::Tab tab() const { return tab_; }
    void setTab(StorageRules::Tab tab);
    QWidget* tabContent() const { return tabContent_; }
    SegmentedControl* tabBar() const { return tabBar_; }
    // The Apps tab's ticks, opened apps and outcome, kept while the page lives.
    AppsTabState& appsState() const { return *appsState_; }

protected:
    void showEvent(QShowEvent*) override;

private:
    void refreshHeader();
    void showTab();
    // The tab a page request asked this page for, taken once.
    std::optional<StorageRules::Tab> askedTab();

    StorageServices& storage_;
    Monitor& monitor_;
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
void registerStorageViews(PageRegistry& pages, StorageServices& storage, Monitor& monitor,
                          PageRequest& pageRequest, BackgroundQueue& background);

}  // namespace korvista
