/*
 * Registers the history, sessions, weekly, alerts and automations pages by id, each with a factory
 * that builds the page under the parent it is handed, and gives a row of segment buttons its
 * checked look.
 */
#include "Korvista/Views/HistoryViews.hpp"

#include "Korvista/Views/HistoryView.hpp"
#include "Korvista/Views/PageRegistry.hpp"
#include "Korvista/Views/ReportViews.hpp"
#include "Korvista/Views/SessionsView.hpp"
#include "Korvista/Views/ViewContext.hpp"
#include "Korvista/Views/ViewStyle.hpp"

namespace korvista {

// The accent is read once and written into the sheet as text, so a palette change needs another
// call.
void styleSegments(QWidget* row) {
    const QColor accent = ViewPalette::current().named(NamedColor::blue);
    row->setStyleSheet(
        QStringLiteral("QPushButton:checked { background: %1; color: white; border: 1px solid %1; "
                       "border-radius: 4px; padding: 3px 8px; }")
            .arg(accent.name()));
}

// The factories hold `context` by reference, so it has to live as long as a page can still be
// built.
void registerHistoryViews(PageRegistry& pages, const ViewContext& context) {
    pages.registerPage("history", [&context](QWidget* parent) { return new HistoryView(context, parent); });
    pages.registerPage("sessions", [&context](QWidget* parent) { return new SessionsView(context, parent); });
    pages.registerPage("weekly",
                       [&context](QWidget* parent) { return new WeeklyReportView(context, parent); });
    pages.registerPage("alerts", [&context](QWidget* parent) { return new AlertsView(context, parent); });
    pages.registerPage("automations",
                       [&context](QWidget* parent) { return new AutomationsView(context, parent); });
}

}  // namespace korvista
