#pragma once

#include "Korvista/Views/Components/CapsuleTag.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"

namespace korvista {

class PressureBadge final : public CapsuleTag {
    Q_OBJECT
public:
    explicit PressureBadge(MemoryPressure pressure, QWidget* parent = nullptr);
    void setPressure(MemoryPressure pressure);
};

}  // namespace korvista
