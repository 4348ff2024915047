#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>

#include "Korvista/Models/Storage/CleanupModel.hpp"
#include "Korvista/Views/Storage/CleanupTabs.hpp"

class QVBoxLayout;

namespace korvista {

class DesktopActions;
class StorageServices;

// The Clean up tab: the clean-up model's list by section, with ticks and a confirmed Move to Trash.
class CleanupTab final : public QWidget {
    Q_OBJECT
public:
    // `snapshotMode`: the page captures are being rendered, so the clean-up gathers by itself.
    CleanupTab(StorageServices& storage, DesktopActions& desktop, bool snapshotMode,
               QWidget* parent = nullptr);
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
    DesktopActions& desktop_;
    const bool snapshotMode_;
    CleanupModel& model_;
    QVBoxLayout* column_;
    QWidget* body_ = nullptr;
    std::optional<ModelWatch> watch_;
};

}  // namespace korvista
