#pragma once

#include <QScrollArea>
#include <QTimer>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Korvista/Models/Components/Metric.hpp"
#include "Korvista/Models/History/HistoryRules.hpp"

class QButtonGroup;
class QComboBox;
class QLabel;
class QVBoxLayout;

namespace korvista {

class AdaptiveGridLayout;
class CardHeader;
class BackgroundQueue;
class PageRequest;
class PipelineServices;
class MonitorReader;
class PlotChart;

// The History page: a metric of the stored history over 12 h to 30 days with the slow moments and app
// stops marked, the processes behind a moment the user points at, the conditions timelines, the totals
// tiles and the apps that used the most. Loads run on the background queue; only the newest load's results
// are applied.
class HistoryView final : public QScrollArea {
    Q_OBJECT
public:
    HistoryView(PipelineServices& pipeline, const MonitorReader& monitor, PageRequest& pageRequest,
                BackgroundQueue& background, QWidget* parent = nullptr);

    HistoryStore::Range range() const { return range_; }
    void setRange(HistoryStore::Range range);
    void setMetric(Metric metric);
    std::optional<double> selectedDate() const { return selected_; }
    void setSelected(std::optional<double> date);
    void toggle(const std::string& appID);
    const std::vector<ProcessTotal>& around() const { return around_; }
    const std::set<std::string>& expanded() const { return expanded_; }
    PlotChart* chart() const { return chart_; }
    const std::vector<HistoryRules::Tile>& tiles() const { return shownTiles_; }

signals:
    // After a load's results are shown (tests wait for it).
    void loaded();

private:
    void rangeRun();
    void load();
    void applyPresets();
    void loadAround();
    double now() const;

    void rebuild();
    void rebuildTiles();
    void rebuildChart();
    void rebuildSpike();
    void rebuildMarkers();
    void rebuildConditions();
    void rebuildRanking();
    QWidget* processRow(const ProcessTotal& process, int indent, bool showApp, QWidget* parent);

    PipelineServices& pipeline_;
    const MonitorReader& monitor_;
    PageRequest& pageRequest_;
    BackgroundQueue& background_;
    HistoryStore::Range range_ = HistoryStore::Range::hours24;
    // The moment a page request asked to open on, until a loaded range holds it and it is selected.
    std::optional<double> focusDate_;
    Metric metric_ = Metric::cpu;
    std::vector<HistoryStore::SystemPoint> points_;
    std::vector<HistoryStore::AppTotal> apps_;
    std::int64_t leftOutRows_ = 0;  // the range's app windows and slow moments that could not be true
    std::vector<HistoryRules::Tile> shownTiles_;  // the tiles on screen
    std::optional<double> selected_;
    std::vector<ProcessTotal> around_;
    std::set<std::string> expanded_;
    std::map<std::string, std::vector<ProcessTotal>> appProcesses_;
    HistoryRules::Markers markers_;
    bool showAllMarkers_ = false;
    bool rangeRunPending_ = false;
    HistoryRules::Generations loads_;
    HistoryRules::Generations aroundLoads_;
    QTimer refresh_;

    QButtonGroup* rangeButtons_ = nullptr;
    QComboBox* metricPicker_ = nullptr;
    AdaptiveGridLayout* tiles_ = nullptr;
    QWidget* tilesBox_ = nullptr;
    CardHeader* chartHeader_ = nullptr;
    QVBoxLayout* chartBody_ = nullptr;
    PlotChart* chart_ = nullptr;
    QVBoxLayout* spike_ = nullptr;
    QVBoxLayout* markerList_ = nullptr;
    CardHeader* conditionsHeader_ = nullptr;
    QVBoxLayout* conditions_ = nullptr;
    std::vector<PlotChart*> conditionCharts_;
    CardHeader* rankingHeader_ = nullptr;
    QVBoxLayout* ranking_ = nullptr;
    QLabel* footer_ = nullptr;
};

}  // namespace korvista
