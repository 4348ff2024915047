/*
 * Declares a card that holds a shared measurement run, a list of results and an optional message;
 * finished() accepts a missing result and a cancelled flag, so a run may end with nothing to add.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Korvista/Models/Network/NetworkCardRules.hpp"
#include "Korvista/Views/Components/Components.hpp"

namespace korvista {

class BackgroundQueue;
class Defaults;

class NetworkQualityCard final : public Card {
    Q_OBJECT
public:
    NetworkQualityCard(Defaults& defaults, BackgroundQueue& background, QWidget* parent = nullptr);
    ~NetworkQualityCard() override;

private:
    void start();
    void finished(std::optional<NetworkQualityResult> result, bool cancelled);
    void rebuild();
    // Both are held as references, so they must outlive the card.
    Defaults& defaults_;
    BackgroundQueue& background_;
    QWidget* controls_;
    QWidget* content_;
    std::shared_ptr<NetworkQualityRun> runner_;
    std::vector<NetworkQualityResult> history_;
    std::optional<std::string> message_;
};

}  // namespace korvista
