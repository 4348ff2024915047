/*
 * Shows the latest ping results, a chart of them over a chosen range, and the host to ping, with a
 * switch that turns measuring on and off. The switch and the host live in the defaults, while the
 * range and the unsaved host text live in the card. New pings, a toggle or a range click lead to a
 * background read of the history, whose answer replaces the series and rebuilds the content. The
 * rebuild throws the content's widgets away, so handlers on those widgets put off calls that can
 * lead to it.
 */
#include "Korvista/Views/Network/ConnectionQualityCard.hpp"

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
#include "Korvista/Views/Network/NetworkWidgets.hpp"
#include "Korvista/Views/Network/PingChart.hpp"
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
using NetworkWidgets::wrapped;

}  // namespace

ConnectionQualityCard::ConnectionQualityCard(PipelineServices& pipeline, Defaults& defaults,
                                             BackgroundQueue& background, QWidget* parent)
    : Card(parent), pipeline_(pipeline), defaults_(defaults), background_(background) {
    QHBoxLayout* header = nullptr;
    body()->addWidget(row(this, 8, &header));
    header->addWidget(new CardHeader(std::string(ConnectionQualityRules::title),
                                     "waveform.badge.magnifyingglass", NamedColor::teal, std::nullopt,
                                     std::nullopt, this));
    header->addStretch(1);
    measure_ = new QCheckBox(QStringLiteral("Measure"), this);
    measure_->setFont(ViewFonts::style(St::caption));
    // Set before the signal is connected, so showing the stored state neither writes it back nor
    // starts a probe.
    measure_->setChecked(Performance::connectionQuality(defaults_));
    header->addWidget(measure_);
    content_ = new QWidget(this);
    column(content_, static_cast<int>(body()->spacing()));
    body()->addWidget(content_);
    draft_ = Performance::pingTarget(defaults_);

    // The setting is stored first because reloadSeries reads it back to choose between clearing
    // the series and loading it.
    connect(measure_, &QCheckBox::toggled, this, [this](bool on) {
        defaults_.setBool(Performance::connectionQualityKey, on);
        if (on) pipeline_.probeConnection();
        reloadSeries();
    });
    // New results refresh both the figures and the chart, since the rebuild at the end of the
    // reload reads the pings afresh.
    connect(&pipeline_.pings, &PublishedSignal::changed, this, &ConnectionQualityCard::reloadSeries);
    // Gives the card its content at once; the reload after it fills in the chart when its read
    // lands.
    rebuild();
    reloadSeries();
}

// Clears the series at once when measuring is off, else reads the chosen range in the background
// and rebuilds when the answer arrives.
void ConnectionQualityCard::reloadSeries() {
    // Counted before the switch is checked, so turning measuring off also outdates a read still in
    // flight, which would otherwise bring the cleared series back.
    const std::uint64_t read = ++seriesReads_;
    if (!Performance::connectionQuality(defaults_)) {
        series_.clear();
        rebuild();
        return;
    }
    // Up to a week of pings: read off the main thread, like the other history cards.
    HistoryReader* history = &pipeline_.history().reader();
    // Hours to seconds: a range of 24 starts 86400 seconds before now.
    const double since = Clock::system().now() - hours_ * 3600;
    // The worker gets the reader's pointer and the start time by value and does not touch the
    // card's fields, which the main thread may change meanwhile. The reader has to outlive the
    // read.
    loadOffMain(
        background_, this, [history, since] { return history->pings(since); },
        [read](ConnectionQualityCard& card, std::vector<PingResult> series) {
            // A read for an earlier range or switch that ends late is dropped.
            if (read != card.seriesReads_) return;
            card.series_ = std::move(series);
            card.rebuild();
        });
}

void ConnectionQualityCard::saveTarget() {
    const auto stored = ConnectionQualityRules::targetToSave(draft_);
    // A draft the rules turn down leaves the stored host as it was, and the text stays in the
    // field to be corrected.
    if (!stored) return;
    defaults_.setString(Performance::pingTargetKey, *stored);
    // Asked for after the store, so a probe that looks up the setting finds the new host.
    pipeline_.probeConnection();
    rebuild();
}

// Builds the content from scratch out of the defaults, the latest pings, the series, the range and
// the draft. Anything the user entered has to be in one of those fields beforehand, or it is lost
// with the old widgets.
void ConnectionQualityCard::rebuild() {
    namespace R = ConnectionQualityRules;
    auto* layout = content_->layout();
    clearLayout(layout);
    // While measuring is off the explanation is the whole content, with no figures, range buttons
    // or host field.
    if (!Performance::connectionQuality(defaults_)) {
        layout->addWidget(wrapped(std::string(R::offText), St::callout, NamedColor::secondary, content_));
        return;
    }
    // Looked up at each rebuild, so the figure labels and the chart follow a change of network.
    const auto gateway = NetworkInfo::primaryGateway();
    QHBoxLayout* figures = nullptr;
    layout->addWidget(row(content_, 24, &figures));
    const auto& pings = pipeline_.pings();
    if (pings.empty())
        figures->addWidget(
            makeLabel(std::string(R::waitingText), ViewFonts::style(St::body), NamedColor::secondary));
    for (const auto& result : pings) {
        auto* box = new QWidget(content_);
        auto* v = column(box, 2);
        v->addWidget(makeLabel(R::figureLabel(result.target, gateway), ViewFonts::style(St::caption),
                               NamedColor::secondary, box));
        const auto main = R::mainFigure(result);
        v->addWidget(makeLabel(main.text, ViewFonts::style(St::title3, W::semibold, true), main.color, box));
        const auto detail = R::detailLine(result);
        v->addWidget(
            makeLabel(detail.text, ViewFonts::style(St::caption, std::nullopt, true), detail.color, box));
        figures->addWidget(box);
    }
    figures->addStretch(1);
    auto* picker = new QWidget(content_);
    auto* pickerRow = new QHBoxLayout(picker);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    pickerRow->setSpacing(0);
    picker->setFixedWidth(190);
    // A button group is exclusive by default, so checking one range unchecks the one before.
    auto* group = new QButtonGroup(picker);
    for (const auto& [label, hours] : R::ranges()) {
        auto* b = new QPushButton(QString::fromStdString(label), picker);
        b->setCheckable(true);
        // Comparing doubles for equality works here because a click copies the range's own value
        // into hours_; the starting value has to equal one of the ranges for a button to show as
        // checked.
        b->setChecked(hours == hours_);
        b->setFont(ViewFonts::style(St::caption));
        group->addButton(b);
        pickerRow->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this, hours = hours] {
            hours_ = hours;
            // The reload can rebuild at once and remove the very button whose click is being
            // handled, so it waits for the event loop.
            QTimer::singleShot(0, this, &ConnectionQualityCard::reloadSeries);
        });
    }
    figures->addWidget(picker);

    // The series is empty until the first read lands, so the card starts out with figures but no
    // chart or loss summary.
    if (series_.size() >= 2) {
        auto* chart = new PingChart(content_);
        // The time axis ends at the moment of the rebuild and spans the whole range, even when the
        // results cover only part of it.
        chart->setSeries(series_, gateway, Clock::system().now() - hours_ * 3600, Clock::system().now());
        layout->addWidget(chart);
        const auto summary = R::lossSummary(series_);
        layout->addWidget(makeLabel(summary.text, ViewFonts::style(St::caption), summary.color, content_));
    }

    QHBoxLayout* hostRow = nullptr;
    layout->addWidget(row(content_, 8, &hostRow));
    // Filled from the draft and not from the stored host, so typed text survives a rebuild set off
    // by new pings.
    auto* field = new QLineEdit(QString::fromStdString(draft_), content_);
    field->setPlaceholderText(QString::fromStdString(std::string(R::placeholder)));
    field->setMaximumWidth(320);
    hostRow->addWidget(field);
    const std::string target = Performance::pingTarget(defaults_);
    auto* save = button("Save", content_);
    save->setEnabled(draft_ != target);
    hostRow->addWidget(save);
    if (!target.empty()) {
        auto* remove = button("Remove", content_);
        hostRow->addWidget(remove);
        connect(remove, &QPushButton::clicked, this, [this] {
            // Removing is a save with an emptied draft, so it passes through the same rule and
            // probe as the Save button.
            draft_.clear();
            QTimer::singleShot(0, this, &ConnectionQualityCard::saveTarget);
        });
    }
    hostRow->addStretch(1);
    layout->addWidget(
        makeLabel(R::targetNote(target), ViewFonts::style(St::caption), NamedColor::secondary, content_));
    auto* warning =
        makeLabel(std::string(R::invalidText), ViewFonts::style(St::caption), NamedColor::red, content_);
    warning->setVisible(R::showsInvalidWarning(draft_));
    layout->addWidget(warning);
    // Typing updates the button and the warning in place, since a rebuild would take the field
    // away under the cursor. Both are built and cleared together with the field. The captured host
    // is the one stored at build time, and saveTarget rebuilds after storing, which renews it.
    connect(field, &QLineEdit::textEdited, this, [this, save, warning, target](const QString& text) {
        draft_ = text.toStdString();
        save->setEnabled(draft_ != target);
        warning->setVisible(ConnectionQualityRules::showsInvalidWarning(draft_));
    });
    // Return does not look at whether Save is enabled; targetToSave alone decides.
    connect(field, &QLineEdit::returnPressed, this,
            [this] { QTimer::singleShot(0, this, &ConnectionQualityCard::saveTarget); });
    connect(save, &QPushButton::clicked, this,
            [this] { QTimer::singleShot(0, this, &ConnectionQualityCard::saveTarget); });
}

}  // namespace korvista
