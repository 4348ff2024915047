#pragma once

#include <QTimer>
#include <optional>
#include <string>
#include <vector>

#include "KorvistaCore/Status/SpotlightStatus.hpp"

namespace korvista {

class BackgroundQueue;
class MonitorReader;
class SearchIndexService;

// The desktop indexer: a full card while it indexes (and 30 s after), else one status line; nothing before
// its volumes were read.
class SpotlightCard final : public QWidget {
    Q_OBJECT
public:
    SpotlightCard(SearchIndexService& searchIndex, MonitorReader& monitor, BackgroundQueue& background,
                  QWidget* parent = nullptr);
    std::vector<std::string> texts() const;

private:
    void read();
    void redraw();
    void rebuild(const SpotlightStatus& status);
    SpotlightStatus status() const;

    SearchIndexService& searchIndex_;
    MonitorReader& monitor_;
    BackgroundQueue& background_;
    std::optional<std::vector<SpotlightStatus::Volume>> volumes_;
    bool installed_ = true;
    std::optional<double> lastBusy_;
    std::optional<bool> wasIndexing_;
    bool rebuildStarted_ = false;
    bool reading_ = false;
    std::optional<bool> showingCard_;
    QTimer timer_;
};

}  // namespace korvista
