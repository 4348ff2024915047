/*
 * Declares the card that draws a CrashStore's summaries and redraws itself when the store changes;
 * it owns neither the store nor the background queue.
 */
#pragma once

#include "Korvista/Views/Diagnosis/CrashStore.hpp"
#include "Korvista/Views/Diagnosis/RebuiltCard.hpp"
#include "KorvistaCore/Events/CrashReports.hpp"

namespace korvista {

class BackgroundQueue;

class CrashesCard final : public RebuiltCard {
    Q_OBJECT
public:
    CrashesCard(BackgroundQueue& background, CrashStore& store, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild() override;
    QWidget* row(const CrashSummary& summary, QWidget* parent);

    // References, not owned: both objects must live at least as long as the card.
    BackgroundQueue& background_;
    CrashStore& store_;
};

}  // namespace korvista
