/*
 * Builds the list of apps that rank highest for the current tab and lets the user quit one from
 * its row. The rows are created blank; an updater ranks the latest snapshot and hands each row its
 * app, so the list shows no apps until the updaters have run once. Control also flows back: a row
 * that has the pointer over it makes the updater hold the order, and a quit request travels
 * through the row's callback to the panel's own quit step on a later turn of the event loop.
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
#include "Korvista/Views/Components/ElidingLabel.hpp"
#include "Korvista/Views/Components/IconCache.hpp"
#include "Korvista/Views/Components/TimeChart.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "Korvista/Views/Overview/DetailCards.hpp"
#include "KorvistaCore/Projects/ProjectScanner.hpp"
#include "KorvistaCore/Settings/Performance.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "Platform/Base/Host.hpp"

namespace korvista {

namespace {

using St = AppFont::Style;
using W = AppFont::Weight;
namespace Rules = MenuBarPanelRules;
namespace Settings = MenuBarPanelSettings;
using MenuBarPanelWidgets::divider;
using MenuBarPanelWidgets::plainLabel;
using MenuBarPanelWidgets::setText;
using MenuBarPanelWidgets::styleFont;

// One row of the busiest list: icon, name, the quit button while the pointer is over it, and the figure.
class BusyRow final : public QWidget {
public:
    // The palette is read only during construction and not kept, so a row takes on new colours
    // only by being built again. The name gets the stretch, which leaves the quit button and the
    // figure at their own widths on the right.
    BusyRow(const ViewPalette& look, std::function<void(const AppGroup&, bool)> quit, QWidget* parent)
        : QWidget(parent), quit_(std::move(quit)) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        icon_ = new QLabel(this);
        icon_->setFixedSize(18, 18);
        // A long name gives way to the figure and ends in an ellipsis.
        name_ = new ElidingLabel("", styleFont(St::callout), NamedColor::primary, this);
        setLabelColor(name_, look.text);
        close_ = new QToolButton(this);
        close_->setAutoRaise(true);
        close_->setIcon(QIcon(Symbols::pixmap("xmark.circle.fill", 14, look.named(NamedColor::secondary))));
        close_->setIconSize(QSize(14, 14));
        close_->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; }"));
        // Starts hidden; entering the row or giving it another app decides again whether it shows.
        close_->setVisible(false);
        connect(close_, &QToolButton::clicked, this, [this] {
            if (quit_) quit_(app_, false);
        });
        value_ = plainLabel("", styleFont(St::callout, std::nullopt, true), look.named(NamedColor::secondary),
                            this);
        row->addWidget(icon_);
        row->addWidget(name_, 1);
        row->addWidget(close_);
        row->addWidget(value_);
    }

    // Points the row at an app, which may be the one it already shows, and updates its figure.
    // Called on every refresh, so the icon and the tooltips are redone only when the id or the
    // name differs. Those comparisons need the previous app and must stay ahead of the assignment.
    void setApp(const AppGroup& app, Metric metric) {
        if (app.id != app_.id) {
            icon_->setPixmap(IconCache::icon(app).pixmap(18, 18));
            // Qt shows a tooltip that looks like markup as rich text, so an app name with angle
            // brackets is escaped to appear literally.
            close_->setToolTip(QString::fromStdString(AppListRules::quitTooltip(app.name)).toHtmlEscaped());
        }
        if (app.name != app_.name) name_->setToolTip(escapedToolTip(app.name));
        app_ = app;
        setText(name_, app.name);
        setText(value_, valueText(metric, AppListRules::value(metric, app)));
        // Decided again here because the row can receive a different app while the pointer rests
        // on it, and that app may not offer a quit.
        close_->setVisible(hovering_ && AppListRules::offersGroupQuit(app_, platform::ownUserId()));
    }
    const AppGroup& app() const { return app_; }
    bool hovering() const { return hovering_; }

protected:
    void enterEvent(QEnterEvent*) override {
        hovering_ = true;
        close_->setVisible(AppListRules::offersGroupQuit(app_, platform::ownUserId()));
    }
    // Moving onto the quit button does not end the hover: Qt sends no leave event to a parent when
    // the pointer enters its child. The button therefore stays visible long enough to be clicked.
    void leaveEvent(QEvent*) override {
        hovering_ = false;
        close_->setVisible(false);
    }
    void contextMenuEvent(QContextMenuEvent* e) override {
        // The system group and another user's program have no quit: there is no menu to offer then.
        if (!AppListRules::offersGroupQuit(app_, platform::ownUserId())) return;
        QMenu menu(this);
        QAction* quit = menu.addAction(QString::fromStdString("Quit " + app_.name + "\u2026"));
        QAction* force = menu.addAction(QString::fromStdString("Force Quit " + app_.name + "\u2026"));
        // The menu runs its own event loop, during which a refresh may give this row another app.
        // The copy keeps the choice tied to the app named in the menu.
        const AppGroup app = app_;
        const auto act = quit_;
        QAction* chosen = menu.exec(e->globalPos());
        // Dismissing the menu returns null, which matches neither action, so nothing happens.
        if (chosen == quit && act) act(app, false);
        if (chosen == force && act) act(app, true);
    }

private:
    std::function<void(const AppGroup&, bool)> quit_;
    AppGroup app_;
    bool hovering_ = false;
    QLabel* icon_;
    QLabel* name_;
    QToolButton* close_;
    QLabel* value_;
};

}  // namespace

// Adds nothing, not even the divider or an updater, when the rules say that this tab and count
// show no list.
void MenuBarPanel::buildBusiest(QVBoxLayout* column, Tab current, const ViewPalette& lk) {
    Defaults* defaults = ctx_.defaults;
    MonitorReader* monitor = ctx_.monitor;
    const auto snapshot = [monitor]() -> const SystemSnapshot& { return monitor->snapshot(); };
    QPointer<MenuBarPanel> self(this);
    const auto busyCount = Settings::busyCount(*defaults);
    if (Rules::showsBusiest(current, busyCount)) {
        column->addWidget(divider(lk, body_));
        auto* busy = new QWidget(body_);
        auto* busyColumn = new QVBoxLayout(busy);
        busyColumn->setContentsMargins(0, 0, 0, 0);
        busyColumn->setSpacing(6);
        busyColumn->addWidget(plainLabel(Rules::busiestTitle(current), styleFont(St::caption, W::semibold),
                                         lk.named(NamedColor::secondary), busy));
        // Chosen once per build and left out of the updater, so the note changes only when the
        // body is built again.
        if (const auto note = Rules::busiestNote(snapshot().apps, current,
                                                 Performance::flag(*defaults, Performance::perAppGPU))) {
            auto* why = plainLabel(*note, styleFont(St::caption), lk.named(NamedColor::secondary), busy);
            why->setWordWrap(true);
            busyColumn->addWidget(why);
        }
        const Metric ranked = Rules::busiestMetric(current);
        // Used only for its size, which fixes the number of rows until the next build. With a
        // count of 5 and 3 ranked apps, three rows are made and later refreshes fill at most
        // three.
        const auto apps = Rules::busiest(snapshot().apps, current, busyCount);
        std::vector<BusyRow*> rows;
        for (std::size_t i = 0; i < apps.size(); ++i) {
            auto* row = new BusyRow(
                lk,
                [self](const AppGroup& a, bool force) {
                    // Waits for the next turn of the event loop, so the row's click or menu
                    // handler has returned before the confirmation opens. The app is copied
                    // because the reference points into the row, which may show another app by
                    // then. With the panel as context, the call is dropped if the panel is
                    // destroyed first.
                    QTimer::singleShot(0, self, [self, a, force] {
                        if (self) self->quit(a, force);
                    });
                },
                busy);
            busyColumn->addWidget(row);
            rows.push_back(row);
        }
        // What ended processes used and no app could be given, under the apps it would belong among.
        auto* unplaced = plainLabel("", styleFont(St::caption), lk.named(NamedColor::secondary), busy);
        unplaced->setWordWrap(true);
        busyColumn->addWidget(unplaced);
        // Without a note the label is hidden rather than emptied, so it takes no space in the
        // column.
        const auto tellUnplaced = [unplaced, ranked, snapshot] {
            const auto note = AppListRules::unplacedTimeNote(ranked, snapshot());
            if (note) setText(unplaced, *note);
            unplaced->setVisible(note.has_value());
        };
        tellUnplaced();
        updaters_.push_back([rows, ranked, current, busyCount, snapshot, tellUnplaced] {
            tellUnplaced();
            auto now = Rules::busiest(snapshot().apps, current, busyCount);
            // While the pointer is over the list the rows keep their apps, so the quit button under the
            // pointer stays on the app it shows.
            if (std::any_of(rows.begin(), rows.end(), [](const BusyRow* r) { return r->hovering(); })) {
                std::vector<std::string> shown;
                for (const BusyRow* r : rows) shown.push_back(r->app().id);
                // Ranks without a limit, so a shown app that has dropped below the cut can still
                // be found. With a count of 5, an app that slips to eighth place would be missing
                // from the usual list.
                now = AppListRules::heldOrder(
                    Rules::busiest(snapshot().apps, current, std::numeric_limits<std::int64_t>::max()),
                    shown);
                // The unlimited ranking can be longer than the list, so it is cut back to one app
                // per row.
                if (now.size() > rows.size()) now.resize(rows.size());
            }
            for (std::size_t i = 0; i < rows.size() && i < now.size(); ++i) rows[i]->setApp(now[i], ranked);
        });
        column->addWidget(busy);
    }
}

}  // namespace korvista
