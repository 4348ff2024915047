#pragma once

#include <QWidget>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Korvista/Views/Settings/SettingsForm.hpp"

class QCheckBox;
class QComboBox;
class QLabel;

namespace korvista {

class Defaults;

// The Performance pane: eleven switches with their cost and the period while no window is open. Every
// change sends "KorvistaPerformanceChanged" once.
class PerformanceSettings final : public SettingsForm {
    Q_OBJECT
public:
    // `sensors`: how many sensors this computer has, once the list was read.
    PerformanceSettings(Defaults& defaults, std::function<void()> changed,
                        std::optional<std::size_t> sensors = std::nullopt, QWidget* parent = nullptr);
    // Says how many sensors this computer has, once that is known.
    void setSensors(std::optional<std::size_t> sensors);
    // The badge texts, top to bottom.
    std::vector<std::string> badges() const { return badges_; }
    QCheckBox* switchForForTests(const std::string& key) const;
    // The explanation under a switch.
    std::string explanationForTests(const std::string& key) const;
    QComboBox* intervalPickerForTests() const { return interval_; }

private:
    std::vector<std::pair<std::string, QCheckBox*>> switches_;
    std::vector<std::pair<std::string, QLabel*>> explanations_;
    std::vector<std::string> badges_;
    QComboBox* interval_ = nullptr;
};

}  // namespace korvista
