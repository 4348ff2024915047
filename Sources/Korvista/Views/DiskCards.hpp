#pragma once

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "Korvista/Models/SpeedTestModel.hpp"
#include "Korvista/Views/CleanupTabs.hpp"
#include "Korvista/Views/ViewContext.hpp"
#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/Model/HardwareRecords.hpp"
#include "KorvistaCore/Status/USBLinkCheck.hpp"

class QTimer;
class QVBoxLayout;

namespace korvista {

// USB drives that could run faster than their link: hidden while there are none. Checks every 10 s while
// shown.
class SlowUSBNote final : public QWidget {
    Q_OBJECT
public:
    using Check = std::function<std::vector<USBLinkCheck::SlowLink>()>;
    SlowUSBNote(const ViewContext& context, Check check, QWidget* parent = nullptr);
    void setLinks(std::vector<USBLinkCheck::SlowLink> links);
    const std::vector<USBLinkCheck::SlowLink>& links() const { return slow_; }

    void poll();

private:
    ViewContext ctx_;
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
    SSDWearCard(const ViewContext& context, std::optional<DriveInfo> drive, QWidget* parent = nullptr);
    void setLoaded(HistoryStore::DailyWrites daily, HistoryStore::TopWriters writers);

signals:
    void loaded();

protected:
    void showEvent(QShowEvent*) override;

private:
    void rebuild();
    ViewContext ctx_;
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
    SpeedTestCard(const ViewContext& context, QWidget* parent = nullptr);

private:
    void rebuild();
    ViewContext ctx_;
    SpeedTestModel& model_;
    QVBoxLayout* column_;
    QWidget* body_ = nullptr;
    std::optional<ModelWatch> watch_;
};

// Registers the three cards with the disk page.
void registerDiskCards(PageRegistry& pages, const ViewContext& context);

}  // namespace korvista
