/*
 * Builds the bottom strip of the panel: a divider, the button that opens the main window on the
 * left, and the settings and quit buttons on the right. Each button leads straight to one of the
 * panel's own actions. Nothing here depends on the readings, so no updater is registered. The
 * widgets are children of the body, which must exist before this runs, and they go away with it
 * together with their connections.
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

using MenuBarPanelWidgets::divider;

}  // namespace

void MenuBarPanel::buildFooter(QVBoxLayout* column, const ViewPalette& lk) {
    column->addWidget(divider(lk, body_));
    auto* footer = new QHBoxLayout;
    auto* open = new QPushButton(QStringLiteral("Open Korvista"), body_);
    // Set after the text, because changing a Qt button's text replaces its shortcut. Code that
    // relabels this button has to set the shortcut again.
    open->setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));
    connect(open, &QPushButton::clicked, this, &MenuBarPanel::openMainWindow);
    footer->addWidget(open);
    // The stretch takes up the spare width and so pushes the next two buttons to the right edge.
    footer->addStretch(1);
    auto* gear = new QToolButton(body_);
    gear->setAutoRaise(true);
    // The icon is drawn in the palette's text colour at this moment, so another palette needs the
    // footer built again.
    gear->setIcon(QIcon(Symbols::pixmap("gearshape", 16, lk.text)));
    gear->setToolTip(QStringLiteral("Settings"));
    connect(gear, &QToolButton::clicked, this, &MenuBarPanel::openSettingsWindow);
    footer->addWidget(gear);
    auto* quit = new QPushButton(QStringLiteral("Quit"), body_);
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    connect(quit, &QPushButton::clicked, this, &MenuBarPanel::quitApplication);
    footer->addWidget(quit);
    column->addLayout(footer);
}

}  // namespace korvista
