#pragma once

#include <QScrollArea>
#include <string>
#include <vector>

#include "Korvista/Models/Components/Metric.hpp"
#include "Korvista/Models/Overview/MetricPageRules.hpp"

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace korvista {

class AppListView;
class Card;
class CoreGrid;
class DrivesCard;
class FiguresCardView;
class LiveChart;
class NetworkDetailsCard;
class BackgroundQueue;
class Defaults;
class DesktopActions;
class MonitorReader;
class SamplingControl;
class PageRegistry;
class PageRequest;

// The page of one live metric: its figures, its live chart and further cards, then the apps ranked by it.
class MetricDetailView final : public QScrollArea {
    Q_OBJECT
public:
    MetricDetailView(DesktopActions& desktop, MonitorReader& monitor, SamplingControl& sampling,
                     Defaults& defaults, PageRequest& pageRequest, const PageRegistry& pages,
                     BackgroundQueue& background, Metric metric, QWidget* parent = nullptr);
    Metric metric() const { return metric_; }
    void setSearchText(const std::string& text);
    const std::string& searchText() const { return search_; }
    void refresh();
    AppListView* appList() const { return apps_; }
    QLabel* unplacedNote() const { return unplaced_; }
    LiveChart* chart() const { return chart_; }

signals:
    void pageRequested(const QString& key);

protected:
    using QScrollArea::metric;  // QWidget's paint-device query, which the accessor above would hide
    void resizeEvent(QResizeEvent* event) override;

private:
    // The network page's header holds two fixed cards and the chart: where the page is too narrow for the
    // three side by side (a narrow window, a large text), they take more rows.
    void placeChart();

    MonitorReader& monitor_;
    SamplingControl& sampling_;
    Defaults& defaults_;
    Metric metric_;
    std::string chipName_;  // read once: the processor's name is the machine's for its whole run
    std::string search_;
    FiguresCardView* figures_ = nullptr;
    LiveChart* chart_ = nullptr;
    CoreGrid* cores_ = nullptr;
    DrivesCard* drives_ = nullptr;
    NetworkDetailsCard* network_ = nullptr;
    Card* chartCard_ = nullptr;
    QHBoxLayout* header_ = nullptr;
    QHBoxLayout* second_ = nullptr;
    QHBoxLayout* third_ = nullptr;
    int headerRows_ = 1;  // the rows the network header's three cards take
    QVBoxLayout* column_ = nullptr;
    AppListView* apps_ = nullptr;
    QLabel* appsNote_ = nullptr;  // why no app is ranked, in place of the rows
    QLabel* unplaced_ = nullptr;  // what ended processes used that no app could be given
    QCheckBox* systemToggle_ = nullptr;
};

}  // namespace korvista
