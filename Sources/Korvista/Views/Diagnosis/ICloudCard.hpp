#pragma once

#include <QTimer>
#include <optional>

#include "Korvista/Views/Diagnosis/RebuiltCard.hpp"
#include "KorvistaCore/Status/ICloudStatus.hpp"

namespace korvista {

class BackgroundQueue;
class MonitorReader;

// The cloud drive's sync: a card only while it needs attention, read on a rhythm of its own.
class ICloudCard final : public RebuiltCard {
    Q_OBJECT
public:
    ICloudCard(MonitorReader& monitor, BackgroundQueue& background, QWidget* parent = nullptr);

private:
    void read();
    void rebuild() override;

    MonitorReader& monitor_;
    BackgroundQueue& background_;
    std::optional<ICloudStatus> status_;
    QTimer timer_;
};

}  // namespace korvista
