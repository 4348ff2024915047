#pragma once

#include <QGroupBox>
#include <QWidget>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Korvista/Views/Diagnosis/RebuiltCard.hpp"
#include "KorvistaCore/Diagnosis/CheckUpRecords.hpp"

class QComboBox;
class QLabel;
class QTimeEdit;

namespace korvista {

class Defaults;
class DiagnosisServices;
class PageRequest;

// "Computer check-up": the last report's findings, each with a button to its page, the run in progress, when
// the last one ran and the next is due, and "Check now".
class CheckUpCard final : public RebuiltCard {
    Q_OBJECT
public:
    CheckUpCard(DiagnosisServices& diagnosis, Defaults& defaults, PageRequest& pageRequest,
                QWidget* parent = nullptr);
    // Asks the main window for the destination's page; the Clean up destination asks for the "storage" page
    // with its "cleanup" tab.
    static void open(CheckUpFinding::Destination destination, PageRequest& pageRequest);

private:
    void rebuild() override;
    QWidget* row(const CheckUpFinding& finding, QWidget* parent);

    DiagnosisServices& diagnosis_;
    Defaults& defaults_;
    PageRequest& pageRequest_;
};

// The settings section "Check-up": how often check-ups run and at what time of day.
class CheckUpSettingsSection final : public QGroupBox {
    Q_OBJECT
public:
    explicit CheckUpSettingsSection(Defaults& defaults, QWidget* parent = nullptr);
    QComboBox* frequency() const { return frequency_; }
    QTimeEdit* time() const { return time_; }
    // The next-run line; empty while hidden.
    QString nextTextForTests() const;

private:
    void update();

    Defaults& defaults_;
    QComboBox* frequency_;
    QWidget* timeRow_;
    QTimeEdit* time_;
    QLabel* next_;
};

}  // namespace korvista
