#pragma once

#include <vector>

#include "Korvista/Views/Diagnosis/RebuiltCard.hpp"
#include "KorvistaCore/Events/AppStops.hpp"

namespace korvista {

class BackgroundQueue;
class PipelineServices;

// "Apps Linux stopped": the stops of the last 24 hours, grouped by app and reason.
class AppStopsCard final : public RebuiltCard {
    Q_OBJECT
public:
    AppStopsCard(PipelineServices& pipeline, BackgroundQueue& background, QWidget* parent = nullptr);
    void load();

private:
    void rebuild() override;
    QWidget* row(const AppStops::Group& group, QWidget* parent);

    PipelineServices& pipeline_;
    BackgroundQueue& background_;
    std::vector<AppStops::Group> groups_;
    bool loaded_ = false;
    std::int64_t revision_ = -1;
    std::uint64_t started_ = 0;
    std::uint64_t stored_ = 0;
};

}  // namespace korvista
