/*
 * Builds the projects page of the tray panel: a row for each development server found, with its
 * port, project name, a line of detail and a button to stop it. The rows are laid out once from
 * the list as it stands at that moment. After that, closures in updaters_ work the list out again
 * and renew the detail text by position. A press on the button goes through the event loop to the
 * panel's stop, with copies of the server and its name.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QColor>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Korvista/App/AppSignals.hpp"
#include "Korvista/App/MonitorReader.hpp"
#include "Korvista/App/PipelineServices.hpp"
#include "Korvista/MenuBar/MenuBarPanel.hpp"
#include "Korvista/MenuBar/MenuBarPanelWidgets.hpp"
#include "Korvista/Models/App/AccentChoice.hpp"
#include "Korvista/Models/Components/CardRules.hpp"
#include "Korvista/Models/Processes/AppListRules.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/ConfirmationBox.hpp"
#include "Korvista/Views/Components/IconCache.hpp"
#include "Korvista/Views/Components/TimeChart.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "Korvista/Views/Overview/DetailCards.hpp"
#include "KorvistaCore/Projects/ProjectScanner.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"

namespace korvista {

namespace {

using St = AppFont::Style;
using W = AppFont::Weight;
namespace Rules = MenuBarPanelRules;
using MenuBarPanelWidgets::plainLabel;
using MenuBarPanelWidgets::setText;
using MenuBarPanelWidgets::styleFont;

}  // namespace

void MenuBarPanel::buildProjects(const TabPage& tab) {
    QWidget* page = tab.page;
    QVBoxLayout* pageColumn = tab.column;
    const ViewPalette& lk = tab.palette;
    const std::optional<QColor>& tint = tab.tint;
    PipelineServices* services = ctx_.services;
    QPointer<MenuBarPanel> self(this);
    auto* list = new QVBoxLayout;
    list->setSpacing(8);
    // This vector lives only as long as the call, so whatever a button or an updater needs later
    // has to be copied out of it.
    const auto rows = Rules::projectRows(services->projects(), ctx_.now());
    // With nothing to list, a single notice takes the place of the rows, and no updater is
    // registered because the loop below does not run.
    if (rows.empty())
        list->addWidget(plainLabel(std::string(Rules::noServersText), styleFont(St::callout),
                                   lk.named(NamedColor::secondary), page));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* badge = plainLabel(r.port, styleFont(St::caption, W::semibold), lk.text, page);
        // Replaces the font plainLabel has just set: the platform's fixed-width face, so that
        // ports with the same number of digits are equally wide. The size is cast to a whole pixel
        // count, dropping any fraction.
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(static_cast<int>(AppFont::points(St::caption)));
        mono.setWeight(QFont::DemiBold);
        badge->setFont(mono);
        // The tab's own tint wins when it has one; blue is the fallback.
        const QColor fill = tint.value_or(lk.named(NamedColor::blue));
        // The colour goes in as three channels because the sheet supplies its own opacity of 0.12,
        // which leaves the port readable on top.
        badge->setStyleSheet(
            QStringLiteral(
                "QLabel { background: rgba(%1,%2,%3,0.12); border-radius: 4px; padding: 1px 5px; }")
                .arg(fill.red())
                .arg(fill.green())
                .arg(fill.blue()));
        auto* badgeBox = new QWidget(page);
        // The fixed width makes the project names start at the same place whatever the length of
        // the port, while the stretch inside keeps the badge as narrow as its text.
        badgeBox->setFixedWidth(54);
        auto* badgeLayout = new QHBoxLayout(badgeBox);
        badgeLayout->setContentsMargins(0, 0, 0, 0);
        badgeLayout->addWidget(badge);
        badgeLayout->addStretch(1);
        row->addWidget(badgeBox);
        auto* names = new QVBoxLayout;
        names->setSpacing(0);
        auto* project = plainLabel(r.project, styleFont(St::callout), lk.text, page);
        // Without the ignored width a long project name would set the minimum width of the whole
        // page.
        project->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        names->addWidget(project);
        auto* detail =
            plainLabel(r.detail, styleFont(St::caption2),
                       r.idle ? lk.named(NamedColor::orange) : lk.named(NamedColor::secondary), page);
        names->addWidget(detail);
        row->addLayout(names, 1);
        auto* stop = new QPushButton(QStringLiteral("Stop\u2026"), page);
        stop->setFont(styleFont(St::caption));
        // Copied for the button's closure, since `r` points into the vector that goes away when
        // this method returns.
        const DevServer server = r.server;
        const std::string name = r.project;
        connect(stop, &QPushButton::clicked, this, [self, server, name] {
            // Lets the click handler finish before stop runs. The timer is tied to the panel and
            // the pointer is tested again, so nothing happens if the panel has gone by then.
            QTimer::singleShot(0, self, [self, server, name] {
                if (self) self->stop(server, name);
            });
        });
        row->addWidget(stop);
        list->addLayout(row);
        // A copy of the clock function, so the updater can be stored without holding the panel
        // itself.
        const auto now = ctx_.now;
        updaters_.push_back([detail, i, services, now] {
            const auto fresh = Rules::projectRows(services->projects(), now());
            // The list may have become shorter since the page was built; a row past its end keeps
            // its last text.
            if (i < fresh.size()) setText(detail, fresh[i].detail);
        });
    }
    pageColumn->addLayout(list);
}

}  // namespace korvista
