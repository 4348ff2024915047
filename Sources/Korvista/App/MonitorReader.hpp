#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "KorvistaCore/Model/LiveHistory.hpp"
#include "KorvistaCore/Model/SharedSnapshot.hpp"
#include "KorvistaCore/Sampling/ChargeSession.hpp"

namespace korvista {

// What the views and the tray read of the monitor: the latest snapshot, the live series, the charging
// session and how many snapshots were published. Until the first one (sampleCount() 0) the snapshot is an
// empty one, not a reading. Only the monitor publishes here. Main thread only.
class MonitorReader final : public QObject {
    Q_OBJECT
public:
    using Observer = std::function<void(const SystemSnapshot&)>;

    explicit MonitorReader(double launchDate);
    ~MonitorReader() override;

    const SystemSnapshot& snapshot() const { return *snapshot_; }
    const SharedSnapshot& sharedSnapshot() const { return snapshot_; }
    const LiveHistory& history() const { return history_; }
    // The charging session in progress and the last finished one.
    const std::optional<ChargeSession>& chargeSession() const { return chargeSession_; }
    const std::optional<ChargeSession>& lastChargeSession() const { return lastChargeSession_; }
    std::int64_t sampleCount() const { return sampleCount_; }
    double launchDate() const { return launchDate_; }
    // Critical memory pressure, a hot machine, or the processor above 90 % for the last five samples.
    bool isUnderStrain() const;
    // Called with every published snapshot; never removed. Observers added while the observers run are first
    // called with the next snapshot.
    void addObserver(Observer observer);
    std::size_t observerCountForTests() const { return observers_.size(); }

signals:
    void snapshotChanged();

private:
    friend class Monitor;
    // Publishes a snapshot: the count, the snapshot, the charging session, the series, then the observers.
    void apply(const SharedSnapshot& snapshot);

    SharedSnapshot snapshot_ = std::make_shared<const SystemSnapshot>();
    LiveHistory history_;
    std::optional<ChargeSession> chargeSession_;
    std::optional<ChargeSession> lastChargeSession_;
    ChargeSessionTracker chargeTracker_;
    std::int64_t sampleCount_ = 0;
    double launchDate_ = 0;
    std::vector<Observer> observers_;
};

}  // namespace korvista
