/*
 * Declares the widget in which a user searches the disk map for copies, ticks the extra ones and
 * moves them to the Trash. The models hold the findings and the ticks; the widget keeps view state
 * and pointers into its current body.
 */
#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>

#include "Korvista/Models/Storage/DuplicatesModel.hpp"
#include "Korvista/Views/Storage/CleanupTabs.hpp"

class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace korvista {

class Defaults;
class DesktopActions;
class StorageServices;

// The Duplicate files tab: the duplicate search over the map, groups of copies, ticks and Move to Trash.
class DuplicatesTab final : public QWidget {
    Q_OBJECT
public:
    DuplicatesTab(StorageServices& storage, DesktopActions& desktop, Defaults& defaults, bool snapshotMode,
                  QWidget* parent = nullptr);
    void find();
    void trash();
    void showMore();
    int shownGroups() const { return shownGroups_; }
    const std::optional<std::string>& result() const { return result_; }

protected:
    void showEvent(QShowEvent*) override;

private:
    void rebuild();
    void autoStart();
    bool current() const;
    QWidget* searchCard(bool current);
    QWidget* noMapCard();
    QWidget* results();
    QWidget* groupCard(const DuplicateFinder::Group& group, QWidget* parent);

    StorageServices& storage_;
    DesktopActions& desktop_;
    Defaults& defaults_;
    const bool snapshotMode_;
    DuplicatesModel& model_;
    QVBoxLayout* column_;
    QWidget* body_ = nullptr;
    // This and phase_ point into body_ and are null unless a search is drawn.
    QProgressBar* progress_ = nullptr;
    QLabel* phase_ = nullptr;
    std::optional<std::string> result_;
    // The most groups results() draws; find() sets it back.
    int shownGroups_;
    // Empty until the constructor has made column_.
    std::optional<ModelWatch> watch_;
    const void* startedFor_ = nullptr;  // the map a snapshot-mode search was started for
};

}  // namespace korvista
