#pragma once

#include <QScrollArea>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

#include "KorvistaCore/Alerts/AutomationRule.hpp"
#include "KorvistaCore/History/WeeklyReport.hpp"

class QPushButton;
class QVBoxLayout;

namespace korvista {

struct ViewContext;

// The week against the one before: the check-up card, the week switch and the Monday notification, the
// totals with their changes, the apps whose energy rose sharply and four rankings.
class WeeklyReportView final : public QScrollArea {
    Q_OBJECT
public:
    explicit WeeklyReportView(const ViewContext& context, QWidget* parent = nullptr);
    const std::optional<WeeklyReport>& report() const { return report_; }

signals:
    void loaded();

private:
    void load();
    void rebuild();

    const ViewContext& ctx_;
    bool current_ = false;
    std::uint64_t generation_ = 0;
    std::optional<WeeklyReport> report_;
    QVBoxLayout* body_;
};

// The alert log beside the alert settings.
class AlertsView final : public QWidget {
    Q_OBJECT
public:
    explicit AlertsView(const ViewContext& context, QWidget* parent = nullptr);

private:
    void rebuildList();
    void rebuildForm();

    const ViewContext& ctx_;
    QPushButton* clear_;
    QVBoxLayout* list_;
    QVBoxLayout* form_;
};

// The automation rules with their steppers and modes, the matches that wait for an OK, and what the rules
// did lately.
class AutomationsView final : public QScrollArea {
    Q_OBJECT
public:
    explicit AutomationsView(const ViewContext& context, QWidget* parent = nullptr);

private:
    void rebuild();
    void setRules(std::vector<AutomationRule> rules);
    void askAutomatic(const AutomationRule& rule);

    const ViewContext& ctx_;
    QVBoxLayout* body_;
};

}  // namespace korvista
