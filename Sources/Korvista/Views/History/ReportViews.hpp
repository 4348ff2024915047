#pragma once

#include <QScrollArea>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

#include "KorvistaCore/Alerts/AutomationRule.hpp"
#include "KorvistaCore/History/WeeklyReport.hpp"

class QPushButton;
class QSplitter;
class QVBoxLayout;

namespace korvista {

class Defaults;
class MonitorReader;
class PageRegistry;
class PipelineServices;

// The week against the one before: the check-up card, the week switch and the Monday notification, the
// totals with their changes, the apps whose energy rose sharply and four rankings.
class WeeklyReportView final : public QScrollArea {
    Q_OBJECT
public:
    WeeklyReportView(PipelineServices& pipeline, MonitorReader& monitor, Defaults& defaults,
                     const PageRegistry& pages, QWidget* parent = nullptr);
    const std::optional<WeeklyReport>& report() const { return report_; }

signals:
    void loaded();

private:
    void load();
    void rebuild();

    PipelineServices& pipeline_;
    MonitorReader& monitor_;
    Defaults& defaults_;
    const PageRegistry& pages_;
    bool current_ = false;
    std::uint64_t generation_ = 0;
    std::optional<WeeklyReport> report_;
    QVBoxLayout* body_;
};

// The alert log beside the alert settings.
class AlertsView final : public QWidget {
    Q_OBJECT
public:
    AlertsView(PipelineServices& pipeline, MonitorReader& monitor, QWidget* parent = nullptr);

protected:
    // Where the list and the form do not fit side by side (a narrow window, a large text), the form goes
    // below the list.
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildList();
    void rebuildForm();

    PipelineServices& pipeline_;
    MonitorReader& monitor_;
    bool pressureMissing_ = false;  // as the form last said
    QSplitter* split_;
    QPushButton* clear_;
    QVBoxLayout* list_;
    QVBoxLayout* form_;
};

// The automation rules with their steppers and modes, the matches that wait for an OK, and what the rules
// did lately.
class AutomationsView final : public QScrollArea {
    Q_OBJECT
public:
    AutomationsView(PipelineServices& pipeline, MonitorReader& monitor, QWidget* parent = nullptr);

private:
    void rebuild();
    void setRules(std::vector<AutomationRule> rules);
    void askAutomatic(const AutomationRule& rule);

    PipelineServices& pipeline_;
    MonitorReader& monitor_;
    bool pressureMissing_ = false;  // as the rules last said
    QVBoxLayout* body_;
};

}  // namespace korvista
