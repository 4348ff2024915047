#pragma once

#include <QWidget>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Korvista/Models/Storage/ExploreRules.hpp"

class QComboBox;
class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace korvista {

class BackgroundQueue;
class DesktopActions;
class StorageServices;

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
    ExploreTab(StorageServices& storage, DesktopActions& desktop, BackgroundQueue& background,
               QWidget* parent = nullptr);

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
    DesktopActions& desktop_;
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

}  // namespace korvista
