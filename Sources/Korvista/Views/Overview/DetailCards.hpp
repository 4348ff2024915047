#pragma once

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "Korvista/Views/Components/Components.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"

class QGridLayout;
class QPushButton;
class QVBoxLayout;

namespace korvista {

class BackgroundQueue;

// The stacked bar of memory use: app, wired and compressed memory over the rest.
class MemoryBar final : public QWidget {
    Q_OBJECT
public:
    explicit MemoryBar(const MemoryStats& stats, QWidget* parent = nullptr);
    void setStats(const MemoryStats& stats);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    MemoryStats stats_;
};

// The load of every logical CPU, grouped by cluster colour, with a caption and, where it helps, a legend.
class CoreGrid final : public QWidget {
    Q_OBJECT
public:
    CoreGrid(std::vector<double> cores, std::vector<CoreCluster> clusters, QWidget* parent = nullptr);
    void setCores(std::vector<double> cores, std::vector<CoreCluster> clusters);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent* e) override;

private:
    int rows() const;
    QRectF cellRect(int index, int width) const;
    // The filled height of a bar at a load (percent).
    static double barHeight(double load);
    std::vector<double> cores_;
    std::vector<CoreCluster> clusters_;
};

// The connected drives with capacity, rates and health; hidden while there are none.
class DrivesCard final : public Card {
    Q_OBJECT
public:
    explicit DrivesCard(const std::vector<DriveInfo>& drives, QWidget* parent = nullptr);
    void setDrives(const std::vector<DriveInfo>& drives);

private:
    QVBoxLayout* blocks_;
    std::vector<std::string> ids_;
};

// Interfaces, Wi-Fi link, router and the public address on request.
class NetworkDetailsCard final : public Card {
    Q_OBJECT
public:
    // The public address is asked for on `background`.
    NetworkDetailsCard(const SystemSnapshot& snapshot, BackgroundQueue& background,
                       QWidget* parent = nullptr);
    void setSnapshot(const SystemSnapshot& snapshot);
    // Runs the one lookup (the button's action).
    void lookUp();
    const std::optional<std::string>& publicIP() const { return publicIP_; }
    bool fetching() const { return fetching_; }

private:
    void rebuild(const SystemSnapshot& snapshot);
    BackgroundQueue& background_;
    QVBoxLayout* rows_;
    QWidget* publicRow_;
    QPushButton* lookUpButton_;
    QLabel* publicValue_;
    std::optional<std::string> publicIP_;
    bool fetching_ = false;
    std::string shape_;
};

}  // namespace korvista
