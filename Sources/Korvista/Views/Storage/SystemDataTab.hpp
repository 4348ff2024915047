/*
 * Declares the System Data tab and the hidden-space card it places below its own cards. Both keep
 * an outer column that lasts and a body that is thrown away and rebuilt when their data changes.
 * The tab follows a shared model through a watch, while the card holds its own summary, which is
 * filled after it is shown.
 */
#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>

#include "Korvista/Models/Storage/SystemDataModel.hpp"
#include "Korvista/Views/Storage/CleanupTabs.hpp"
#include "KorvistaCore/Storage/HiddenSpace.hpp"

class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace korvista {

class BackgroundQueue;
class PageRequest;
class DesktopActions;
class StorageServices;

// The card of space the file manager does not show on "/": snapshots, the reserve for the superuser, the
// Trash.
class HiddenSpaceCard final : public QWidget {
    Q_OBJECT
public:
    explicit HiddenSpaceCard(BackgroundQueue& background, QWidget* parent = nullptr);
    const std::optional<HiddenSpace::Summary>& summary() const { return summary_; }
    void setSummary(HiddenSpace::Summary summary);

protected:
    void showEvent(QShowEvent*) override;

private:
    void rebuild();
    BackgroundQueue& background_;
    QVBoxLayout* column_;
    QWidget* body_ = nullptr;
    // Empty until the first read ends; rebuild shows a busy bar for that time.
    std::optional<HiddenSpace::Summary> summary_;
};

// The System Data tab: the measurement by group, with the hidden-space card below.
class SystemDataTab final : public QWidget {
    Q_OBJECT
public:
    SystemDataTab(StorageServices& storage, DesktopActions& desktop, PageRequest& pageRequest,
                  BackgroundQueue& background, bool snapshotMode, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent*) override;

private:
    void rebuild();
    void refreshProgress();
    QWidget* overviewCard();
    QWidget* groupCard(const SystemDataBreakdown::Group& group);

    DesktopActions& desktop_;
    PageRequest& pageRequest_;
    BackgroundQueue& background_;
    const bool snapshotMode_;
    SystemDataModel& model_;
    QVBoxLayout* column_;
    // Holds only the replaceable body, which keeps it above the hidden-space card.
    QVBoxLayout* bodyColumn_;
    QWidget* body_ = nullptr;
    // Set only while the cards show a running measurement, as is `current_`; both point into
    // `body_`.
    QProgressBar* progress_ = nullptr;
    QLabel* current_ = nullptr;
    bool measuring_ = false;
    // Declared last, so it is destroyed before the fields its callback reads.
    std::optional<ModelWatch> watch_;
};

}  // namespace korvista
