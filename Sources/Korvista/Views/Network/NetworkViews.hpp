#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Korvista/Models/Network/NetworkCardRules.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "KorvistaCore/Network/NetworkQuality.hpp"
#include "KorvistaCore/Network/WiFiScan.hpp"

class QVBoxLayout;
class QButtonGroup;

namespace korvista {

class BackgroundQueue;
class Defaults;
class MonitorReader;
class PageRegistry;
class PipelineServices;

// The network page's cards (Wi-Fi around you, Connection quality, and Network quality while a test tool is
// installed) and the Connections page.
void registerNetworkViews(PageRegistry& pages, PipelineServices& pipeline, MonitorReader& monitor,
                          Defaults& defaults, BackgroundQueue& background);

// The stored pings of a period: a line per target and a mark for each run that lost packets.
class PingChart final : public QWidget {
    Q_OBJECT
public:
    explicit PingChart(QWidget* parent = nullptr);
    void setSeries(std::vector<PingResult> series, std::optional<std::string> gateway, double from,
                   double to);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::vector<ConnectionQualityRules::ChartLine> lines_;
    std::vector<ConnectionQualityRules::LossMark> marks_;
    double from_ = 0;
    double to_ = 1;
};

class ConnectionQualityCard final : public Card {
    Q_OBJECT
public:
    ConnectionQualityCard(PipelineServices& pipeline, Defaults& defaults, BackgroundQueue& background,
                          QWidget* parent = nullptr);
    void saveTarget();

private:
    void rebuild();
    void reloadSeries();
    PipelineServices& pipeline_;
    Defaults& defaults_;
    BackgroundQueue& background_;
    QCheckBox* measure_;
    QWidget* content_;
    std::string draft_;
    std::vector<PingResult> series_;
    std::uint64_t seriesReads_ = 0;
    double hours_ = ConnectionQualityRules::defaultHours;
};

class NetworkQualityCard final : public Card {
    Q_OBJECT
public:
    NetworkQualityCard(Defaults& defaults, BackgroundQueue& background, QWidget* parent = nullptr);
    ~NetworkQualityCard() override;

private:
    void start();
    void finished(std::optional<NetworkQualityResult> result, bool cancelled);
    void rebuild();
    Defaults& defaults_;
    BackgroundQueue& background_;
    QWidget* controls_;
    QWidget* content_;
    std::shared_ptr<NetworkQualityRun> runner_;
    std::vector<NetworkQualityResult> history_;
    std::optional<std::string> message_;
};

// One band's channels as columns of bars.
class BandChartView final : public QWidget {
    Q_OBJECT
public:
    explicit BandChartView(WiFiScanRules::BandChart chart, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent* e) override;

private:
    WiFiScanRules::BandChart chart_;
};

class WiFiScanCard final : public Card {
    Q_OBJECT
public:
    WiFiScanCard(MonitorReader& monitor, BackgroundQueue& background, QWidget* parent = nullptr);
    void scanTapped();

private:
    void rebuild();
    void refreshLive();
    MonitorReader& monitor_;
    BackgroundQueue& background_;
    QWidget* controls_;
    QWidget* content_;
    std::vector<std::pair<StatLine*, std::string>> liveRows_;
    std::optional<WiFiScanResult> result_;
    bool scanning_ = false;
    std::optional<std::string> error_;
    bool isSample_ = false;
};

class ConnectionsView final : public QScrollArea {
    Q_OBJECT
public:
    ConnectionsView(MonitorReader& monitor, Defaults& defaults, BackgroundQueue& background,
                    QWidget* parent = nullptr);
    void load();
    const std::vector<ConnectionsRules::AppRow>& rows() const { return byApp_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    MonitorReader& monitor_;
    Defaults& defaults_;
    BackgroundQueue& background_;
    QCheckBox* hostsToggle_;
    QWidget* placeholder_;
    QLabel* placeholderText_;
    Card* list_;
    QTimer timer_;
    std::vector<ConnectionsRules::AppRow> byApp_;
    std::map<std::string, std::string> hosts_;
    std::set<std::string> expanded_;
    bool updated_ = false;
};

}  // namespace korvista
