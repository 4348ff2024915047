#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>

#include "Korvista/Models/Storage/CleanupModel.hpp"
#include "Korvista/Models/Storage/DuplicatesModel.hpp"
#include "Korvista/Models/Storage/SystemDataModel.hpp"
#include "KorvistaCore/Storage/HiddenSpace.hpp"

class QVBoxLayout;
class QProgressBar;
class QLabel;

namespace korvista {

class BackgroundQueue;
class Defaults;
class PageRegistry;
class PageRequest;
class StorageServices;

// Redraws a widget whenever a model tells its observers, for as long as the widget lives.
class ModelWatch {
public:
    ModelWatch(ModelObservers& observers, std::function<void()> changed);
    ~ModelWatch();
    ModelWatch(const ModelWatch&) = delete;
    ModelWatch& operator=(const ModelWatch&) = delete;

private:
    ModelObservers& observers_;
    ModelObservers::Token token_;
};

// The Clean up tab: the clean-up model's list by section, with ticks and a confirmed Move to Trash.
class CleanupTab final : public QWidget {
    Q_OBJECT
public:
    // `snapshotMode`: the page captures are being rendered, so the clean-up gathers by itself.
    CleanupTab(StorageServices& storage, bool snapshotMode, QWidget* parent = nullptr);
    CleanupModel& model() { return model_; }
    // The confirmation's destructive button.
    void confirmMove();

protected:
    void showEvent(QShowEvent*) override;

private:
    void rebuild();
    QWidget* controlsCard();
    QWidget* summaryCard(const CleanupModel::Summary& summary);
    QWidget* sectionCard(CleanupSection section);
    QWidget* row(const CleanupEntry& entry, QWidget* parent);
    QWidget* hintCard();
    QWidget* footer();

    StorageServices& storage_;
    const bool snapshotMode_;
    CleanupModel& model_;
    QVBoxLayout* column_;
    QWidget* body_ = nullptr;
    std::optional<ModelWatch> watch_;
};

// The Duplicate files tab: the duplicate search over the map, groups of copies, ticks and Move to Trash.
class DuplicatesTab final : public QWidget {
    Q_OBJECT
public:
    DuplicatesTab(StorageServices& storage, Defaults& defaults, bool snapshotMode, QWidget* parent = nullptr);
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
    Defaults& defaults_;
    const bool snapshotMode_;
    DuplicatesModel& model_;
    QVBoxLayout* column_;
    QWidget* body_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* phase_ = nullptr;
    std::optional<std::string> result_;
    int shownGroups_;
    std::optional<ModelWatch> watch_;
    const void* startedFor_ = nullptr;  // the map a snapshot-mode search was started for
};

// The card of space the file manager does not show: snapshots and purgeable space of "/".
class HiddenSpaceCard final : public QWidget {
    Q_OBJECT
public:
    explicit HiddenSpaceCard(BackgroundQueue& background, QWidget* parent = nullptr);
    const std::optional<HiddenSpace::Summary>& summary() const { return summary_; }
    void setSummary(HiddenSpace::Summary summary);

signals:
    void summaryChanged();

protected:
    void showEvent(QShowEvent*) override;

private:
    void rebuild();
    BackgroundQueue& background_;
    QVBoxLayout* column_;
    QWidget* body_ = nullptr;
    std::optional<HiddenSpace::Summary> summary_;
};

// The System Data tab: the measurement by group, with the hidden-space card below.
class SystemDataTab final : public QWidget {
    Q_OBJECT
public:
    SystemDataTab(StorageServices& storage, PageRequest& pageRequest, BackgroundQueue& background,
                  bool snapshotMode, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent*) override;

private:
    void rebuild();
    void refreshProgress();
    QWidget* overviewCard();
    QWidget* groupCard(const SystemDataBreakdown::Group& group);

    PageRequest& pageRequest_;
    BackgroundQueue& background_;
    const bool snapshotMode_;
    SystemDataModel& model_;
    QVBoxLayout* column_;
    QVBoxLayout* bodyColumn_;
    QWidget* body_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* current_ = nullptr;
    bool measuring_ = false;
    std::optional<ModelWatch> watch_;
};

// Registers the three tabs with the Storage page.
void registerCleanupViews(PageRegistry& pages, StorageServices& storage, Defaults& defaults,
                          PageRequest& pageRequest, BackgroundQueue& background, bool snapshotMode);

}  // namespace korvista
