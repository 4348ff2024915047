/*
 * Runs a network test on request and shows the newest result in large figures, with earlier ones
 * in a table below. The runner pointer is the card's state: set while a test is under way, when
 * the header offers Stop, and empty otherwise, when it offers a new run. A test goes from start
 * through the background queue to finished, which adds the result to the history, stores it and
 * redraws. A test without a result leaves the history alone and shows a message.
 */
#include "Korvista/Views/Network/NetworkQualityCard.hpp"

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
using NetworkWidgets::shortDateTime;
using NetworkWidgets::spinner;
using NetworkWidgets::wrapped;

}  // namespace

NetworkQualityCard::NetworkQualityCard(Defaults& defaults, BackgroundQueue& background, QWidget* parent)
    : Card(parent), defaults_(defaults), background_(background) {
    QHBoxLayout* header = nullptr;
    body()->addWidget(row(this, 8, &header));
    header->addWidget(new CardHeader(std::string(NetworkQualityRules::title),
                                     "gauge.with.dots.needle.50percent", NamedColor::teal, std::nullopt,
                                     std::nullopt, this));
    header->addStretch(1);
    // Kept apart from the content because it swaps between the run button and the progress
    // controls inside the fixed header row.
    controls_ = new QWidget(this);
    auto* c = new QHBoxLayout(controls_);
    c->setContentsMargins(0, 0, 0, 0);
    header->addWidget(controls_);
    body()->addWidget(
        wrapped(std::string(NetworkQualityRules::note), St::caption, NamedColor::secondary, this));
    content_ = new QWidget(this);
    column(content_, static_cast<int>(body()->spacing()));
    body()->addWidget(content_);
    // With nothing stored the history stays empty, and the card shows just its header and note.
    if (const auto stored = defaults_.getData(NetworkQualityRules::historyKey))
        history_ = NetworkQuality::decodeHistory(*stored);
    rebuild();
}

NetworkQualityCard::~NetworkQualityCard() = default;

// Begins a test unless one is running, then redraws so the header shows its progress.
void NetworkQualityCard::start() {
    // One test at a time: a second click queued before the redraw ends here, and the first run's
    // pointer is not overwritten.
    if (runner_) return;
    // Shared between the card, which cancels through it, and the worker, whose copy keeps the
    // runner alive until run() has returned.
    runner_ = std::make_shared<NetworkQualityRun>();
    // Drops the last attempt's message, so it does not stand beside the new test.
    message_.reset();
    loadOffMain(
        background_, this,
        [runner = runner_] {
            // run() has its own statement so that the cancel flag is read after it ends. As two
            // arguments of one pair call their order would not be fixed, and a stop made during
            // the test could be missed.
            auto result = runner->run();
            return std::pair(std::move(result), runner->isCancelled());
        },
        [](NetworkQualityCard& card, auto outcome) {
            card.finished(std::move(outcome.first), outcome.second);
        });
    rebuild();
}

void NetworkQualityCard::finished(std::optional<NetworkQualityResult> result, bool cancelled) {
    // Cleared before the redraw, which would otherwise still show the test as running, and so that
    // start accepts the next one.
    runner_.reset();
    if (!result) {
        message_ = std::string(NetworkQualityRules::endMessage(cancelled));
    } else {
        // The merged list has to keep the newest result first, since the redraw takes the front as
        // current and the rest as earlier.
        history_ = NetworkQuality::history(*result, history_);
        // If encoding fails the result still shows in the card, while the stored history stays as
        // it was.
        if (const auto text = NetworkQuality::encodeHistory(history_))
            defaults_.setData(NetworkQualityRules::historyKey, *text);
    }
    rebuild();
}

// Redraws the header controls from the runner and the content from the history and the message.
// Older results stay on show during a test and after one that failed.
void NetworkQualityCard::rebuild() {
    namespace R = NetworkQualityRules;
    clearLayout(controls_->layout());
    // The cast relies on the constructor having given controls_ a horizontal layout.
    auto* controls = static_cast<QHBoxLayout*>(controls_->layout());
    if (runner_) {
        controls->addWidget(spinner(controls_));
        controls->addWidget(
            makeLabel("Testing…", ViewFonts::style(St::caption), NamedColor::secondary, controls_));
        auto* stop = button("Stop", controls_);
        connect(stop, &QPushButton::clicked, this, [this] {
            // Only asks the run to stop; the controls change once finished is called. The check
            // covers a click that arrives after the runner was cleared.
            if (runner_) runner_->cancel();
        });
        controls->addWidget(stop);
    } else {
        auto* run = button("Run network test", controls_);
        // Starting redraws the controls and removes this button, so it waits until the click has
        // been handled.
        connect(run, &QPushButton::clicked, this,
                [this] { QTimer::singleShot(0, this, &NetworkQualityCard::start); });
        controls->addWidget(run);
    }

    auto* layout = content_->layout();
    clearLayout(layout);
    if (!history_.empty()) {
        const auto& newest = history_.front();
        QHBoxLayout* figures = nullptr;
        layout->addWidget(row(content_, 34, &figures));
        for (const auto& f : R::figures(newest)) {
            auto* box = new QWidget(content_);
            auto* v = column(box, 2);
            v->addWidget(makeLabel(f.label, ViewFonts::style(St::caption), NamedColor::secondary, box));
            v->addWidget(makeLabel(f.value, ViewFonts::size(26, W::semibold, std::nullopt, true),
                                   NamedColor::primary, box));
            v->addWidget(makeLabel(f.unit, ViewFonts::style(St::caption), NamedColor::secondary, box));
            figures->addWidget(box, 0, Qt::AlignTop);
        }
        figures->addStretch(1);
        figures->addWidget(makeLabel("Measured " + shortDateTime(newest.date), ViewFonts::style(St::caption),
                                     NamedColor::secondary, content_),
                           0, Qt::AlignTop);
        // The line is left out when the rules give none for this result.
        if (const auto line = R::responsivenessLine(newest))
            layout->addWidget(
                makeLabel(*line, ViewFonts::style(St::caption), NamedColor::tertiary, content_));
    }
    if (message_)
        layout->addWidget(
            makeLabel(*message_, ViewFonts::style(St::callout), NamedColor::secondary, content_));
    // The newest result is already shown above, so the table needs at least two, and its loop
    // starts at index 1.
    if (history_.size() >= 2) {
        layout->addWidget(divider(content_, 1.0));
        layout->addWidget(
            makeLabel("Earlier results", ViewFonts::style(St::caption), NamedColor::secondary, content_));
        const QFont font = ViewFonts::style(St::caption, std::nullopt, true);
        for (std::size_t i = 1; i < history_.size(); ++i) {
            QHBoxLayout* r = nullptr;
            layout->addWidget(row(content_, 18, &r));
            const auto cells = R::earlierRow(history_[i]);
            // The first width is the date's and the next three belong to cells 0 to 2, so cell 2
            // gets widths[3], which is 80. A fourth cell takes its natural width and the quieter
            // colour.
            const int widths[] = {150, 110, 110, 80};
            auto* date = makeLabel(shortDateTime(history_[i].date), font, NamedColor::primary, content_);
            date->setFixedWidth(widths[0]);
            r->addWidget(date);
            for (std::size_t k = 0; k < cells.size(); ++k) {
                auto* cell =
                    makeLabel(cells[k], font, k == 3 ? NamedColor::secondary : NamedColor::primary, content_);
                // The bound also keeps the index inside the array: k = 3 would ask for widths[4],
                // one past its end.
                if (k < 3) cell->setFixedWidth(widths[k + 1]);
                r->addWidget(cell);
            }
            r->addStretch(1);
        }
    }
}

}  // namespace korvista
