#pragma once

#include <functional>
#include <optional>

#include "Korvista/Models/Sharing/OtherMacsRules.hpp"
#include "Korvista/Views/Components/Components.hpp"

namespace korvista {

// One saved machine: its name and address, whether it answers, its figures, its busiest apps and when it was
// last read. Its menu only reports the choice.
class MachineCard final : public Card {
    Q_OBJECT
public:
    enum class Action { pairAgain, rename, remove };
    MachineCard(const RemoteMachine& machine, const std::optional<RemoteLive>& live, double now,
                std::function<void(Action)> perform, QWidget* parent = nullptr);
};

}  // namespace korvista
