#pragma once

#include <optional>
#include <string>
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
    // Checks what a run needs, then asks and starts the finder when the user agrees; when a run could not
    // measure, says why at once and asks nothing.
    void requestStart();

private:
    void rebuild() override;
    QWidget* startButton(const std::string& title, QWidget* parent);
    // The start button, after why the last start request could not run, if it could not.
    void addStart(QVBoxLayout* layout, const std::string& title, QWidget* parent);

    DiagnosisServices& diagnosis_;
    GPUCauseFinder& finder_;
    std::optional<std::string> refusal_;  // why the last start request could not run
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
