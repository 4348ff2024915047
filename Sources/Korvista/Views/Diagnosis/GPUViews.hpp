#pragma once

#include <vector>

#include "Korvista/Models/Diagnosis/DisplaysRules.hpp"
#include "Korvista/Views/Diagnosis/RebuiltCard.hpp"

namespace korvista {

class DiagnosisServices;
class GPUCauseFinder;

// "What keeps the compositor busy": asks before it hides the apps, drives the one finder and shows its state,
// so a card built again shows a run that goes on.
class GPUCauseCard final : public RebuiltCard {
    Q_OBJECT
public:
    explicit GPUCauseCard(DiagnosisServices& diagnosis, QWidget* parent = nullptr);
    // What asks before a run (a modal question by default); tests replace it.
    std::function<bool(const AppListRules::Confirmation&)> ask;
    // Counts the candidates, asks, and starts the finder when the user agrees.
    void requestStart();

private:
    void rebuild() override;
    QWidget* startButton(const std::string& title, QWidget* parent);

    DiagnosisServices& diagnosis_;
    GPUCauseFinder& finder_;
    bool nothingToHide_ = false;  // the last start found no window to hide
};

// The screens with their rates and resolutions, warning when one runs slower than it could; read again when
// a screen comes, goes or changes.
class DisplaysCard final : public RebuiltCard {
    Q_OBJECT
public:
    explicit DisplaysCard(DiagnosisServices& diagnosis, QWidget* parent = nullptr);
    const std::vector<DisplayMode>& displays() const { return displays_; }
    // The screens as Qt knows them, with RandR's modes where the X server gives them.
    std::vector<DisplayMode> current() const;

private:
    void reread();
    void rebuild() override;

    DiagnosisServices& diagnosis_;
    std::vector<DisplayMode> displays_;
};

}  // namespace korvista
