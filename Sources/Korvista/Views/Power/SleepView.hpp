#pragma once

#include <QScrollArea>

#include "Korvista/Models/Power/SleepRules.hpp"

class QProgressBar;
class QVBoxLayout;

namespace korvista {

class CardHeader;
class PageRegistry;
class WakesWhileAsleepCard;
class BackgroundQueue;
class PipelineServices;

// The Sleep & Battery Drain page: what keeps the computer awake now, the battery used while unplugged over a
// chosen span with the apps that used it, the wakes while asleep, and the sleeps and wakes with their
// reasons. It reads everything once as it opens and again when the span changes.
class SleepView final : public QScrollArea {
public:
    SleepView(PipelineServices& pipeline, BackgroundQueue& background, QWidget* parent = nullptr);

private:
    void load();
    void present(bool full);
    void showDrain();
    void showEvents();

    PipelineServices& pipeline_;
    BackgroundQueue& background_;
    double range_ = SleepRules::defaultSpan;
    bool loading_ = true;
    int generation_ = 0;
    SleepRules::Loaded loaded_;
    QVBoxLayout* blockers_;
    QProgressBar* progress_;
    QVBoxLayout* drain_;
    WakesWhileAsleepCard* wakes_;
    CardHeader* eventsHeader_;
    QVBoxLayout* events_;
};

// Registers the page "sleep".
void registerSleepView(PageRegistry& pages, PipelineServices& pipeline, BackgroundQueue& background);

}  // namespace korvista
