#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Korvista/Models/Storage/SpeedTestModel.hpp"
#include "Korvista/Views/Storage/CleanupTabs.hpp"
#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/Model/HardwareRecords.hpp"
#include "KorvistaCore/Status/USBLinkCheck.hpp"

class QTimer;
class QVBoxLayout;

namespace korvista {

class PipelineServices;

// USB drives that could run faster than their link: hidden while there are none. Checks every 10 s while
// shown.
class SlowUSBNote final : public QWidget {
    Q_OBJECT
public:
    using Check = std::function<std::vector<USBLinkCheck::SlowLink>()>;
    // `snapshotMode`: the page captures are being rendered, so it checks while its page is off screen too.
    SlowUSBNote(BackgroundQueue& background, bool snapshotMode, Check check, QWidget* parent = nullptr);
    void setLinks(std::vector<USBLinkCheck::SlowLink> links);
    const std::vector<USBLinkCheck::SlowLink>& links() const { return slow_; }

    void poll();

private:
    BackgroundQueue& background_;
    const bool snapshotMode_;
    Check check_;
    QTimer* timer_;
    QVBoxLayout* column_;
    bool checking_ = false;
    std::vector<USBLinkCheck::SlowLink> slow_;
};

// How much of the internal SSD's endurance is used, how long it lasts at the recent pace, and the apps that
// wrote the most.
class SSDWearCard final : public QWidget {
    Q_OBJECT
public:
    SSDWearCard(PipelineServices& pipeline, BackgroundQueue& background, std::optional<DriveInfo> drive,
                QWidget* parent = nullptr);
    void setLoaded(HistoryStore::DailyWrites daily, HistoryStore::TopWriters writers);

signals:
    void loaded();

protected:
    void showEvent(QShowEvent*) override;

private:
    void rebuild();
    PipelineServices& pipeline_;
    BackgroundQueue& background_;
    std::optional<DriveInfo> drive_;
    QVBoxLayout* column_;
    QWidget* body_ = nullptr;
    HistoryStore::DailyWrites daily_;
    HistoryStore::TopWriters writers_;
};

// The disk's write and read speed on a 1 GiB file, with the earlier results.
class SpeedTestCard final : public QWidget {
    Q_OBJECT
public:
    explicit SpeedTestCard(StorageServices& storage, QWidget* parent = nullptr);

private:
    void rebuild();
    SpeedTestModel& model_;
    QVBoxLayout* column_;
    QWidget* body_ = nullptr;
    std::optional<ModelWatch> watch_;
};

// Registers the three cards with the disk page.
void registerDiskCards(PageRegistry& pages, StorageServices& storage, PipelineServices& pipeline,
                       BackgroundQueue& background, bool snapshotMode);

}  // namespace korvista
