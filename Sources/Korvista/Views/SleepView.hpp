#pragma once

#include <QScrollArea>

#include "Korvista/Models/SleepRules.hpp"

class QProgressBar;
class QVBoxLayout;

namespace korvista {

class CardHeader;
class PageRegistry;
class WakesWhileAsleepCard;
struct ViewContext;

// The Sleep & Battery Drain page: what keeps the computer awake now, the battery used while unplugged over a
// chosen span with the apps that used it, the wakes while asleep, and the sleeps and wakes with their
// reasons. It reads everything once as it opens and again when the span changes.
class SleepView final : public QScrollArea {
public:
    SleepView(const ViewContext& context, QWidget* parent = nullptr);

private:
    void load();
    void present(bool full);
    void showDrain();
    void showEvents();

    const ViewContext& ctx_;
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
void registerSleepView(PageRegistry& pages, const ViewContext& context);

}  // namespace korvista
