/*
 * Lists the apps that hold network connections, each row unfolding into its destinations. A timer,
 * the refresh button and the host name switch all start the same load: the connection table is
 * read in the background, joined with the monitor's latest apps, and drawn. If host names are
 * wanted, a second background step resolves the remote addresses and draws again. The list is
 * rebuilt whole each time, so what has to outlast a rebuild, such as the unfolded apps, is kept in
 * fields and not in widgets.
 */
#include "Korvista/Views/Network/ConnectionsView.hpp"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Korvista/App/MonitorReader.hpp"
#include "Korvista/App/PipelineServices.hpp"
#include "Korvista/Models/App/AppPresence.hpp"
#include "Korvista/Models/Components/Metric.hpp"
#include "Korvista/Models/Network/HostNames.hpp"
#include "Korvista/Models/Processes/InspectorRules.hpp"
#include "Korvista/Views/Components/OffMain.hpp"
#include "Korvista/Views/Components/PageParts.hpp"
#include "Korvista/Views/Network/NetworkWidgets.hpp"
#include "Korvista/Views/Window/PageRegistry.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/Sampling/NetworkInfo.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "Platform/Network/NetInfo.hpp"

namespace korvista {

namespace {

using St = AppFont::Style;
using W = AppFont::Weight;
using NetworkWidgets::column;
using NetworkWidgets::pal;
using NetworkWidgets::row;

}  // namespace

ConnectionsView::ConnectionsView(MonitorReader& monitor, Defaults& defaults, BackgroundQueue& background,
                                 QWidget* parent)
    : QScrollArea(parent), monitor_(monitor), defaults_(defaults), background_(background) {
    setWindowTitle(QStringLiteral("Connections"));
    // Lets the content take the viewport's width, which the wrapped labels need to break their
    // lines.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(this);
    auto* v = new QVBoxLayout(content);
    const int pad = ViewScale::di(20);
    v->setContentsMargins(pad, pad, pad, pad);
    v->setSpacing(ViewScale::di(14));
    QHBoxLayout* header = nullptr;
    v->addWidget(row(content, 8, &header));
    // Wrapped, so the toggle and the refresh button keep their place in a narrow window.
    header->addWidget(makeWrappedLabel(std::string(ConnectionsRules::header), ViewFonts::style(St::body),
                                       NamedColor::secondary, content),
                      1);
    hostsToggle_ = new QCheckBox(QStringLiteral("Host names"), content);
    hostsToggle_->setFont(ViewFonts::style(St::caption));
    // Set before the signal is connected, so the stored choice does not start a load of its own.
    hostsToggle_->setChecked(defaults_.getBool(InspectorRules::resolveHostNamesKey, false));
    hostsToggle_->setToolTip(escapedToolTip(std::string(ConnectionsRules::toggleTip)));
    header->addWidget(hostsToggle_);
    auto* refresh = new QPushButton(content);
    // The refresh symbol where the icon theme or the bundled drawings have it, else its character.
    if (Symbols::hasBundled("arrow.clockwise") || !Symbols::themeName("arrow.clockwise").empty())
        refresh->setIcon(QIcon(Symbols::pixmap("arrow.clockwise", 16, pal().named(NamedColor::secondary))));
    else
        refresh->setText(QStringLiteral("\u21bb"));
    refresh->setToolTip(QStringLiteral("Refresh"));
    refresh->setFlat(true);
    header->addWidget(refresh);

    placeholder_ = new QWidget(content);
    placeholder_->setMinimumHeight(240);
    auto* pv = new QVBoxLayout(placeholder_);
    pv->addStretch(1);
    auto* symbol =
        new SymbolView("point.3.connected.trianglepath.dotted", NamedColor::secondary, 36, placeholder_);
    pv->addWidget(symbol, 0, Qt::AlignHCenter);
    placeholderText_ =
        makeLabel("", ViewFonts::style(St::title3, W::semibold), NamedColor::secondary, placeholder_);
    pv->addWidget(placeholderText_, 0, Qt::AlignHCenter);
    pv->addStretch(1);
    v->addWidget(placeholder_);
    list_ = new Card(content);
    v->addWidget(list_);
    v->addStretch(1);
    setWidget(content);

    connect(refresh, &QPushButton::clicked, this, &ConnectionsView::load);
    connect(hostsToggle_, &QCheckBox::toggled, this, [this](bool on) {
        // Stored before the load, which reads the setting again once its table has arrived.
        defaults_.setBool(InspectorRules::resolveHostNamesKey, on);
        load();
    });
    // The interval is in milliseconds: 5 seconds would give 5000.
    timer_.setInterval(static_cast<int>(ConnectionsRules::refreshSeconds * 1000));
    connect(&timer_, &QTimer::timeout, this, &ConnectionsView::load);
    timer_.start();
    // Draws the placeholder in its not yet updated wording, so the page is not blank while the
    // first load runs.
    rebuild();
    load();
}

// Runs in two steps so that the list appears without waiting for name lookups, which can be slow.
// The first worker captures nothing; the view's fields are touched only in the callbacks.
void ConnectionsView::load() {
    loadOffMain(
        background_, this,
        [] {
            return std::pair{ProcessInspector::connectionsByPID(), ConnectionsRules::machineAddresses()};
        },
        [](ConnectionsView& view, auto table) {
            // The apps come from the snapshot current when the table lands, not from when the load
            // began, so the rates shown are the later ones.
            view.byApp_ = ConnectionsRules::rows(view.monitor_.snapshot().apps, table.first, table.second);
            // From here on an empty list means that no connections were found, and the
            // placeholder's wording may change accordingly.
            view.updated_ = true;
            view.rebuild();
            // Read here and not when the load began, so switching names off while the table is
            // being read also skips the lookup.
            if (!view.defaults_.getBool(InspectorRules::resolveHostNamesKey, false)) return;
            // The addresses are gathered from the rows before the work is handed over, so the
            // worker has its own list and does not read byApp_ while a later load replaces it.
            loadOffMain(
                view.background_, &view,
                [remotes = ConnectionsRules::remotes(view.byApp_)] { return HostNames::resolve(remotes); },
                [](ConnectionsView& v, auto names) {
                    // Replaces the whole map, so names of remotes no longer connected drop out.
                    v.hosts_ = std::move(names);
                    v.rebuild();
                });
        });
}

// Shows either the placeholder or the list, then builds the rows again from byApp_, hosts_ and
// expanded_.
void ConnectionsView::rebuild() {
    placeholder_->setVisible(byApp_.empty());
    // An empty card under the placeholder would read as a list that failed to draw.
    list_->setVisible(!byApp_.empty());
    placeholderText_->setText(QString::fromStdString(std::string(ConnectionsRules::placeholder(updated_))));
    auto* layout = list_->body();
    clearLayout(layout);
    for (const auto& entry : byApp_) {
        // Looked up by app id, so an unfolded app stays unfolded when the order changes. An app
        // that vanishes keeps its entry and comes back unfolded.
        const bool open = expanded_.contains(entry.app.id);
        auto* appRow = new QWidget(list_);
        auto* h = new QHBoxLayout(appRow);
        h->setContentsMargins(0, 5, 0, 5);
        h->setSpacing(10);
        // Sized from the caption font's ascent, so the chevron grows with the text.
        auto* chevron =
            new SymbolView("chevron.right", NamedColor::tertiary,
                           QFontMetrics(ViewFonts::style(St::caption, W::semibold)).ascent() + 2, appRow);
        chevron->setRotation(open ? 90 : 0);
        h->addWidget(chevron);
        h->addWidget(new AppIconView(entry.app, 22, appRow));
        auto* names = new QWidget(appRow);
        auto* nv = column(names, 1);
        nv->addWidget(
            makeLabel(entry.app.name, ViewFonts::style(St::body, W::medium), NamedColor::primary, names));
        nv->addWidget(makeLabel(ConnectionsRules::caption(entry.connections, hosts_),
                                ViewFonts::style(St::caption), NamedColor::secondary, names));
        h->addWidget(names);
        h->addStretch(1);
        // The app's total rate from the monitor, not a sum over the connections listed below it.
        h->addWidget(makeLabel(valueText(Metric::network, entry.app.networkRate()),
                               ViewFonts::style(St::body, std::nullopt, true), NamedColor::secondary,
                               appRow));
        appRow->setCursor(Qt::PointingHandCursor);
        appRow->installEventFilter(this);
        // The id travels on the widget so that eventFilter can tell which app was clicked without
        // holding pointers to rows that the next rebuild removes.
        appRow->setProperty("appID", QString::fromStdString(entry.app.id));
        layout->addWidget(appRow);
        if (open)
            for (const auto& d : ConnectionsRules::destinations(entry.connections, hosts_)) {
                QHBoxLayout* r = nullptr;
                // Destinations go into the list beside the app row, not inside it, so they have no
                // event filter and selecting their text does not fold the app.
                layout->addWidget(row(list_, 6, &r));
                r->addSpacing(44);
                auto* key = makeLabel(d.key, ViewFonts::style(St::callout), NamedColor::primary, list_);
                key->setTextInteractionFlags(Qt::TextSelectableByMouse);
                r->addWidget(key);
                r->addStretch(1);
                r->addWidget(
                    makeLabel(d.protocols, ViewFonts::style(St::caption), NamedColor::secondary, list_));
                // A count of 3 reads as 3 followed by a multiplication sign.
                r->addWidget(makeLabel(std::to_string(d.count) + "\u00d7",
                                       ViewFonts::style(St::caption, std::nullopt, true),
                                       NamedColor::tertiary, list_));
            }
        layout->addWidget(divider(list_, 0.4));
    }
    // The rates above leave UDP out.
    layout->addWidget(makeWrappedLabel(std::string(ConnectionsRules::rateNote),
                                       ViewFonts::style(St::footnote), NamedColor::secondary, list_));
}

// Folds or unfolds an app when the mouse is released on its row. Rows are known by their id
// property, and whatever lacks one falls through to the base class.
bool ConnectionsView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto id = watched->property("appID").toString().toStdString();
        if (!id.empty()) {
            // erase returns how many entries it removed: 1 means the app was open and is now
            // closed, 0 means it was closed and gets inserted.
            if (!expanded_.erase(id)) expanded_.insert(id);
            // The rebuild removes the row this event is being delivered to, so it runs only after
            // the event is done.
            QTimer::singleShot(0, this, &ConnectionsView::rebuild);
            return true;
        }
    }
    // QScrollArea filters its content widget's events itself to follow size changes, so the rest
    // has to be passed on for scrolling to keep working.
    return QScrollArea::eventFilter(watched, event);
}

}  // namespace korvista
