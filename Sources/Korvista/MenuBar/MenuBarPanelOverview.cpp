/*
 * Builds the overview page of the tray panel: a grid of tiles, three to a row, with a title and a
 * current figure on each. Which tiles appear is read from the defaults and from whether there is a
 * battery, once, when the page is built. Each tile leaves a closure in updaters_ that puts its
 * latest value in place, so the figures stay empty until those closures run. A click goes back to
 * the panel through the event loop and ends in pressTile.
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
using MenuBarPanelWidgets::Figure;
using MenuBarPanelWidgets::plainLabel;
using MenuBarPanelWidgets::setText;
using MenuBarPanelWidgets::styleFont;

// One overview tile: its title over its figure, on a rounded fill; a press selects its tab.
class TileButton final : public QAbstractButton {
public:
    // The palette is kept by reference and read at each paint, so it must outlive the tile.
    TileButton(PanelTile tile, const ViewPalette& look, QWidget* parent)
        : QAbstractButton(parent), look_(look) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(8, 8, 8, 8);
        column->setSpacing(2);
        title_ = plainLabel(title(tile), styleFont(St::caption), look.named(PanelTiles::color(tile)), this);
        // The ignored width lets the column be narrower than the title, so a long title cannot
        // push the three columns out of balance.
        title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        figure_ = new Figure("", 17, look, this);
        // Ignoring the width also lifts the figure's own minimum, which is its natural width. The
        // layout may then squeeze it, and the figure shrinks its text to fit.
        figure_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        // Taken while the figure is still empty, which does no harm: its height comes from the
        // number font alone, so the tile keeps its height when a value arrives.
        figure_->setMinimumHeight(figure_->sizeHint().height());
        column->addWidget(title_);
        column->addWidget(figure_);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
    }
    void setValue(const std::string& value) { figure_->setText(value); }
    std::string value() const { return figure_->value(); }
    // The height is that of the title and the figure, plus 2 between them and 8 above and below.
    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = look_.named(NamedColor::quaternary);
        // Halves whatever opacity the palette gives, so an alpha of 0.1 is painted as 0.05.
        fill.setAlphaF(fill.alphaF() * 0.5f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }

private:
    const ViewPalette& look_;
    QLabel* title_;
    Figure* figure_;
};

}  // namespace

void MenuBarPanel::buildOverview(const TabPage& tab) {
    QWidget* page = tab.page;
    QVBoxLayout* pageColumn = tab.column;
    const ViewPalette& lk = tab.palette;
    Defaults* defaults = ctx_.defaults;
    MonitorReader* monitor = ctx_.monitor;
    PipelineServices* services = ctx_.services;
    const auto snapshot = [monitor]() -> const SystemSnapshot& { return monitor->snapshot(); };
    // The click closures hold this guarded pointer, which turns null if the panel is deleted
    // first.
    QPointer<MenuBarPanel> self(this);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    // The choice is made at this point, so a changed preference shows once the page is built
    // again.
    const auto tiles = PanelTiles::shown(PanelTiles::load(*defaults), hasBattery());
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        auto* tile = new TileButton(tiles[i], lk, page);
        const PanelTile which = tiles[i];
        // Holds the bare tile pointer, so the closure must be dropped before the page's widgets
        // are deleted.
        updaters_.push_back([tile, which, snapshot, services, monitor] {
            tile->setValue(
                PanelTiles::value(which, snapshot(), services->accessories(), monitor->sampleCount() > 0));
        });
        connect(tile, &QAbstractButton::clicked, this, [self, which] {
            // The press waits for the next turn of the event loop, when the tile's click handler
            // has returned. Changing the page from inside the handler could delete the button
            // while it is still sending its signal.
            QTimer::singleShot(0, self, [self, which] {
                if (self) self->pressTile(which);
            });
        });
        // Fills row by row: tile 4 goes to row 1, column 1.
        grid->addWidget(tile, static_cast<int>(i / 3), static_cast<int>(i % 3));
    }
    // All three columns get the same stretch, even with fewer tiles than columns, so a lone tile
    // takes about a third of the width and not all of it.
    for (int c = 0; c < 3; ++c) grid->setColumnStretch(c, 1);
    pageColumn->addLayout(grid);
}

}  // namespace korvista
