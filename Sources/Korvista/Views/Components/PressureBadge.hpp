/*
 * A capsule tag that takes its text and colour from a pressure tag, at construction and again
 * later.
 */
#pragma once

#include "Korvista/Models/Components/CardRules.hpp"
#include "Korvista/Views/Components/CapsuleTag.hpp"

namespace korvista {

class PressureBadge final : public CapsuleTag {
    Q_OBJECT
public:
    explicit PressureBadge(const CardRules::PressureTag& tag, QWidget* parent = nullptr);
    void setTag(const CardRules::PressureTag& tag);
};

}  // namespace korvista
