#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Korvista/Views/Diagnosis/RebuiltCard.hpp"
#include "KorvistaCore/Events/SlowMoment.hpp"

namespace korvista {

class BackgroundQueue;
class PipelineServices;

// The slow moments of the last seven days; a click opens History at the moment.
class SlowMomentsCard final : public RebuiltCard {
    Q_OBJECT
public:
    SlowMomentsCard(PipelineServices& pipeline, BackgroundQueue& background, std::function<void(double)> open,
                    QWidget* parent = nullptr);
    void load();

private:
    void rebuild() override;
    QWidget* row(const SlowMoment& moment, QWidget* parent);

    PipelineServices& pipeline_;
    BackgroundQueue& background_;
    std::function<void(double)> open_;
    std::vector<SlowMoment> moments_;
    std::int64_t leftOut_ = 0;  // stored moments that could not be true
    bool loaded_ = false;
    std::int64_t revision_ = -1;
    std::uint64_t started_ = 0;
    std::uint64_t stored_ = 0;
};

}  // namespace korvista
