/*
 * Shows the Wi-Fi networks in range, the user's own link, a chart per band and channel advice. The
 * card's state is a result, an error, a scanning flag and a sample flag; rebuild() discards the
 * widgets and makes them again from that state, so a change to it needs a rebuild() to appear. A
 * tap on the button leads to scanTapped(), which scans on the background queue and stores the
 * outcome back on the card. Between scans, refreshLive() updates just the signal and noise lines
 * from new snapshots.
 */
#include "Korvista/Views/Network/WiFiScanCard.hpp"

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
#include "Korvista/Models/Network/HostNames.hpp"
#include "Korvista/Models/Processes/InspectorRules.hpp"
#include "Korvista/Views/Components/OffMain.hpp"
#include "Korvista/Views/Components/PageParts.hpp"
#include "Korvista/Views/Network/BandChartView.hpp"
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
using NetworkWidgets::button;
using NetworkWidgets::column;
using NetworkWidgets::row;
using NetworkWidgets::spinner;
using NetworkWidgets::wrapped;

}  // namespace

WiFiScanCard::WiFiScanCard(MonitorReader& monitor, BackgroundQueue& background, QWidget* parent)
    : Card(parent), monitor_(monitor), background_(background) {
    // Sample mode is settled once, here. It fills result_ up front, and the other methods then
    // leave out the scan button, real scans and live updates.
    isSample_ =
        WiFiScanRules::sampleRequested(std::getenv(std::string(WiFiScanRules::sampleVariable).c_str()));
    if (isSample_) result_ = WiFiScanRules::sample();
    QHBoxLayout* header = nullptr;
    body()->addWidget(row(this, 8, &header));
    header->addWidget(new CardHeader(std::string(WiFiScanRules::title), "dot.radiowaves.left.and.right",
                                     NamedColor::teal, std::nullopt, std::nullopt, this));
    header->addStretch(1);
    controls_ = new QWidget(this);
    // Installed here because rebuild() fetches this layout from controls_ and casts it to a
    // QHBoxLayout without a check.
    auto* c = new QHBoxLayout(controls_);
    c->setContentsMargins(0, 0, 0, 0);
    header->addWidget(controls_);
    content_ = new QWidget(this);
    column(content_, static_cast<int>(body()->spacing()));
    body()->addWidget(content_);
    // With the card as the receiver, Qt drops the connection when the card is destroyed, although
    // the monitor lives on.
    connect(&monitor_, &MonitorReader::snapshotChanged, this, &WiFiScanCard::refreshLive);
    rebuild();
}

void WiFiScanCard::scanTapped() {
    // Allows one scan at a time: a tap that was queued before the button was disabled ends here.
    if (scanning_ || isSample_) return;
    error_.reset();
    scanning_ = true;
    // Shows the spinner and disables the button before the work is handed over. An earlier result
    // stays on screen during the scan.
    rebuild();
    // The scan itself touches no card state. The second function receives the card and is the one
    // place where the outcome is written to it.
    loadOffMain(
        background_, this, [] { return WiFiScanner::scan(); },
        [](WiFiScanCard& card, auto outcome) {
            if (outcome.result) {
                card.result_ = std::move(outcome.result);
                card.error_.reset();
            } else {
                // result_ is left alone on failure, so the previous networks remain visible below
                // the error.
                card.error_ = std::string(WiFiScanRules::errorPrefix) + outcome.error;
            }
            // Must be cleared before rebuild(), which otherwise would leave the spinner on and the
            // button disabled.
            card.scanning_ = false;
            card.rebuild();
        });
}

void WiFiScanCard::refreshLive() {
    // An empty liveRows_ means that the last rebuild() showed no signal or noise line, so there is
    // nothing to update.
    if (isSample_ || !result_ || liveRows_.empty()) return;
    const auto rows = WiFiScanRules::ownDetails(*result_, monitor_.snapshot().wifi, false);
    // Matches lines by label and changes their text in place, which avoids rebuilding the charts
    // at each snapshot. A label absent from the new details keeps its last value.
    for (auto& [line, label] : liveRows_)
        for (const auto& [l, value] : rows)
            if (l == label) line->setValue(value);
}

void WiFiScanCard::rebuild() {
    namespace R = WiFiScanRules;
    // Holds raw pointers to lines inside content_, so it is emptied before those lines are cleared
    // away.
    liveRows_.clear();
    clearLayout(controls_->layout());
    auto* controls = static_cast<QHBoxLayout*>(controls_->layout());
    if (scanning_) controls->addWidget(spinner(controls_));
    if (!isSample_) {
        auto* scan = button(std::string(R::buttonTitle(result_.has_value())), controls_);
        scan->setEnabled(!scanning_);
        scan->setToolTip(escapedToolTip(std::string(R::buttonTip)));
        // Waits for the next turn of the event loop, because scanTapped() rebuilds the controls
        // and would otherwise clear away this button while its own clicked signal is still being
        // delivered.
        connect(scan, &QPushButton::clicked, this,
                [this] { QTimer::singleShot(0, this, &WiFiScanCard::scanTapped); });
        controls->addWidget(scan);
    }

    auto* layout = content_->layout();
    clearLayout(layout);
    if (isSample_) {
        QHBoxLayout* note = nullptr;
        layout->addWidget(row(content_, 4, &note));
        const QFont caption = ViewFonts::style(St::caption);
        note->addWidget(new SymbolView("exclamationmark.triangle", NamedColor::orange,
                                       QFontMetrics(caption).ascent() + 2, content_));
        note->addWidget(makeLabel(std::string(R::sampleLabel), caption, NamedColor::orange, content_));
        note->addStretch(1);
    }
    if (error_) layout->addWidget(wrapped(*error_, St::callout, NamedColor::red, content_));
    // Without a result there is just the introduction, and that too is held back while the first
    // scan runs.
    if (!result_) {
        if (!scanning_)
            layout->addWidget(wrapped(std::string(R::intro), St::callout, NamedColor::secondary, content_));
        return;
    }
    const auto& r = *result_;
    if (r.noInterface) {
        // Nothing was scanned: no charts of empty bands, no advice about a link that cannot exist.
        layout->addWidget(wrapped(std::string(R::noInterface), St::callout, NamedColor::secondary, content_));
        return;
    }
    // Does not return: the link details, the empty bands and the advice still follow when no
    // network was seen.
    if (r.networks.empty())
        layout->addWidget(wrapped(std::string(R::noNetworks), St::callout, NamedColor::secondary, content_));
    const int spacing = ViewScale::di(28);
    QHBoxLayout* main = nullptr;
    layout->addWidget(row(content_, spacing, &main));
    auto* details = new QWidget(content_);
    details->setFixedWidth(250);
    auto* dl = column(details, 6);
    if (!r.own)
        dl->addWidget(wrapped(std::string(R::notConnected), St::callout, NamedColor::secondary, details));
    for (const auto& [label, value] : R::ownDetails(r, monitor_.snapshot().wifi, isSample_)) {
        auto* line = new StatLine(label, value, std::nullopt, details);
        // The comparison depends on the exact label text from ownDetails(); if a label is renamed
        // there, its line stops updating between scans.
        if (label == "Signal" || label == "Noise") liveRows_.emplace_back(line, label);
        dl->addWidget(line);
    }
    if (r.namesHidden())
        dl->addWidget(makeLabel(std::string(R::namesHidden), ViewFonts::style(St::caption),
                                NamedColor::secondary, details));
    dl->addWidget(new StatLine("Networks seen", std::to_string(r.networks.size()), std::nullopt, details));
    dl->addStretch(1);
    main->addWidget(details, 0, Qt::AlignTop);
    auto* charts = new QWidget(content_);
    auto* cl = column(charts, ViewScale::di(10));
    // Each band gets a title and summary even when it is empty, so the order and number of
    // sections stay the same from scan to scan.
    for (const auto band : {WiFiBand::ghz24, WiFiBand::ghz5, WiFiBand::ghz6}) {
        const auto chart = R::bandChart(band, r.networks, r.own);
        QHBoxLayout* titleRow = nullptr;
        cl->addWidget(row(charts, 6, &titleRow));
        titleRow->addWidget(makeLabel(chart.title, ViewFonts::style(St::subheadline, W::semibold),
                                      NamedColor::primary, charts));
        titleRow->addWidget(
            makeLabel(chart.summary, ViewFonts::style(St::caption), NamedColor::secondary, charts));
        titleRow->addStretch(1);
        if (chart.columns.empty())
            cl->addWidget(makeLabel("No networks on this band.", ViewFonts::style(St::caption),
                                    NamedColor::tertiary, charts));
        else
            cl->addWidget(new BandChartView(chart, charts), 0, Qt::AlignLeft);
    }
    // Stretch 1 gives the charts the width left over by the details, which are fixed at 250.
    main->addWidget(charts, 1, Qt::AlignTop);
    const auto advice = WiFiChannelAnalysis::advice(r);
    auto* adviceBox = new QWidget(content_);
    auto* al = column(adviceBox, 4);
    al->setContentsMargins(0, 2, 0, 0);
    for (const auto& line : advice.lines)
        al->addWidget(wrapped(line, St::callout, NamedColor::primary, adviceBox));
    al->addWidget(wrapped(std::string(R::hint), St::caption, NamedColor::secondary, adviceBox));
    layout->addWidget(adviceBox);
}

}  // namespace korvista
