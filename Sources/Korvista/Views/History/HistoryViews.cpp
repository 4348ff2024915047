/*
 * Hands the page registry one factory for each of five pages and builds small widgets those pages
 * share. A page object comes into being when its factory runs with the parent it is given, not at
 * registration. The helpers read the current palette while they build, so the colours in their
 * style sheets stay as they were at that moment. Parents are passed through everywhere, which
 * leaves ownership to Qt's widget tree.
 */
#include "Korvista/Views/History/HistoryViews.hpp"

#include <QFrame>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Korvista/App/SamplingControl.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/PageParts.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "Korvista/Views/History/HistoryView.hpp"
#include "Korvista/Views/History/ReportViews.hpp"
#include "Korvista/Views/History/SessionsView.hpp"
#include "Korvista/Views/Window/PageRegistry.hpp"

namespace korvista {

// The sheet is set on the row and cascades to its buttons, so a button added to the row later is
// styled too.
void styleSegments(QWidget* row) {
    const QColor accent = ViewPalette::current().named(NamedColor::blue);
    row->setStyleSheet(
        QStringLiteral("QPushButton:checked { background: %1; color: white; border: 1px solid %1; "
                       "border-radius: 4px; padding: 3px 8px; }")
            .arg(accent.name()));
}

// Callers add their rows to the returned layout and take its parentWidget() as the parent for
// them.
QVBoxLayout* titledPage(QScrollArea* page, const std::string& title) {
    auto* column = pageColumn(page, Qt::ScrollBarAsNeeded);
    column->addWidget(makeLabel(title, ViewFonts::style(AppFont::Style::title2, AppFont::Weight::semibold),
                                NamedColor::primary, column->parentWidget()));
    return column;
}

QWidget* historyAppIcon(const std::string& id, const std::optional<std::string>& desktopEntry, int size,
                        QWidget* parent) {
    if (!desktopEntry) return new SymbolView("terminal", NamedColor::secondary, size, parent);
    AppGroup group;
    group.id = id;
    group.bundlePath = desktopEntry;
    return new AppIconView(group, size, parent);
}

QFrame* figureTile(const std::string& caption, NamedColor captionColor, const std::string& figure,
                   QWidget* parent) {
    auto* tile = new QFrame(parent);
    tile->setObjectName("tile");
    const auto fill = ViewPalette::current().named(NamedColor::quaternary);
    // The #tile selector keeps the fill to this frame. QLabel is itself a QFrame, so a bare QFrame
    // rule would paint the labels inside as well. The alpha is halved as an integer: 51 becomes
    // 25.
    tile->setStyleSheet(QStringLiteral("QFrame#tile { background: rgba(%1,%2,%3,%4); border-radius: 12px; }")
                            .arg(fill.red())
                            .arg(fill.green())
                            .arg(fill.blue())
                            .arg(fill.alpha() / 2));
    auto* v = new QVBoxLayout(tile);
    v->setContentsMargins(12, 12, 12, 12);
    v->setSpacing(4);
    v->addWidget(makeLabel(caption, ViewFonts::style(AppFont::Style::caption), captionColor, tile));
    v->addWidget(new BigNumber(figure, 22, tile));
    return tile;
}

void registerHistoryViews(PageRegistry& pages, PipelineServices& pipeline, MonitorReader& monitor,
                          SamplingControl& sampling, Defaults& defaults, PageRequest& pageRequest,
                          BackgroundQueue& background) {
    // The factories hold references, so the services must outlive every use of the registry.
    pages.registerPage("history", [&pipeline, &monitor, &pageRequest, &background](QWidget* parent) {
        return new HistoryView(pipeline, monitor, pageRequest, background, parent);
    });
    pages.registerPage("sessions", [&pipeline, &monitor, &sampling, &background](QWidget* parent) {
        return new SessionsView(pipeline, monitor, sampling, background, parent);
    });
    pages.registerPage("weekly", [&pipeline, &monitor, &defaults, &pages](QWidget* parent) {
        return new WeeklyReportView(pipeline, monitor, defaults, pages, parent);
    });
    pages.registerPage("alerts", [&pipeline, &monitor](QWidget* parent) {
        return new AlertsView(pipeline, monitor, parent);
    });
    pages.registerPage("automations", [&pipeline, &monitor](QWidget* parent) {
        return new AutomationsView(pipeline, monitor, parent);
    });
}

}  // namespace korvista
