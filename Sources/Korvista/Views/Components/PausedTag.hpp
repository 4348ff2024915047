/*
 * A capsule tag whose content is fixed when it is constructed.
 */
#pragma once

#include "Korvista/Views/Components/CapsuleTag.hpp"

namespace korvista {

class PausedTag final : public CapsuleTag {
    Q_OBJECT
public:
    explicit PausedTag(QWidget* parent = nullptr);
};

}  // namespace korvista
