/*
 * Draws two cards: one starts a measurement of what loads the GPU and follows it to its result,
 * the other lists the connected screens with their sizes and refresh rates. Neither updates its
 * widgets in place. A signal from the finder or from Qt's screens leads to rebuild(), which clears
 * the card and draws it again from the current state. The GPU card starts a run only through
 * requestStart(), which may refuse or ask first; the displays card reads the screens anew before
 * each drawing.
 */
#include "Korvista/Views/Diagnosis/GPUViews.hpp"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <variant>

#include "Korvista/App/DiagnosisServices.hpp"
#include "Korvista/Models/Diagnosis/GPUCauseRules.hpp"
#include "Korvista/Views/Components/ConfirmationBox.hpp"
#include "Korvista/Views/Components/IconCache.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"

namespace korvista {

namespace {

using St = AppFont::Style;
using W = AppFont::Weight;
namespace GC = DiagnosisRules::GPUCause;
namespace DS = DiagnosisRules::Displays;

// Gives back the holder for the caller to place, and its inner layout through `layout`. Callers
// that keep only the layout reach the holder again with parentWidget().
QWidget* column(QWidget* parent, int spacing, QVBoxLayout** layout) {
    auto* holder = new QWidget(parent);
    *layout = new QVBoxLayout(holder);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(spacing);
    return holder;
}

}  // namespace

// --- GPUCauseCard -----------------------------------------------------------------------------------------

GPUCauseCard::GPUCauseCard(DiagnosisServices& diagnosis, QWidget* parent)
    : RebuiltCard(parent), diagnosis_(diagnosis), finder_(diagnosis.gpuCauseFinder()) {
    ask = [this](const AppListRules::Confirmation& question) { return askConfirmation(question, this); };
    // With the card as context, Qt ends the connection when the card is destroyed, so the finder
    // can go on without it.
    connect(&diagnosis_.gpuCauseChanges, &PublishedSignal::changed, this, [this] { rebuild(); });
    // The finder may already be running or done when the card is made, so its state is drawn at
    // once and not at the next change.
    rebuild();
}

// Each start button ends up here. A refusal is stored and shown on the card; a question has to be
// accepted before the finder starts.
void GPUCauseCard::requestStart() {
    const auto request = GC::startRequest(finder_.readiness());
    // A run that could not measure: no question, no wait, no window hidden, only why.
    if (refusal_ != request.refusal) {
        // Also clears an old refusal: if the first click was refused and the second is not, the
        // empty value replaces the text and the card is redrawn before the question appears. The
        // same refusal twice causes no redraw.
        refusal_ = request.refusal;
        rebuild();
    }
    // The finder picks its apps again itself; the count only sets the question's promise.
    if (request.question && ask(*request.question)) finder_.start();
}

QWidget* GPUCauseCard::startButton(const std::string& title, QWidget* parent) {
    auto* b = new QPushButton(plain(title), parent);
    b->setCursor(Qt::PointingHandCursor);
    connect(b, &QPushButton::clicked, this, [this] { requestStart(); });
    // The row's stretch keeps the button at its natural width; placed straight in the column it
    // could be pulled across the card.
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(b);
    h->addStretch(1);
    return row;
}

// Puts the reason for a refusal right above the button that was pressed. The idle and failed
// states use it.
void GPUCauseCard::addStart(QVBoxLayout* layout, const std::string& title, QWidget* parent) {
    if (refusal_)
        layout->addWidget(
            makeWrappedLabel(*refusal_, ViewFonts::style(St::body), NamedColor::orange, parent));
    layout->addWidget(startButton(title, parent));
}

// One branch for each state the finder can be in, below a header they share. The texts mostly come
// ready from the rules, and this only lays them out.
void GPUCauseCard::rebuild() {
    clear();
    body()->addWidget(new CardHeader(std::string(GC::title), "scope", NamedColor::purple, std::nullopt,
                                     std::nullopt, this));
    const auto& state = finder_.state();
    QVBoxLayout* v = nullptr;
    if (std::holds_alternative<GPUCauseFinder::Idle>(state)) {
        body()->addWidget(column(this, 10, &v));
        auto* holder = v->parentWidget();
        v->addWidget(makeWrappedLabel(std::string(GC::introFirst), ViewFonts::style(St::body),
                                      NamedColor::secondary, holder));
        v->addWidget(makeWrappedLabel(std::string(GC::introSecond), ViewFonts::style(St::body),
                                      NamedColor::secondary, holder));
        addStart(v, "Find the Cause", holder);
    } else if (const auto* running = std::get_if<GPUCauseFinder::Running>(&state)) {
        body()->addWidget(column(this, 8, &v));
        auto* holder = v->parentWidget();
        auto* bar = new QProgressBar(holder);
        // The maximum is at least 1, because with a total of 0 the range would be 0 to 0, which Qt
        // shows as an endless busy bar.
        bar->setRange(0, std::max(running->total, 1));
        bar->setValue(running->step);
        bar->setTextVisible(false);
        bar->setFixedHeight(6);
        v->addWidget(bar);
        auto* h = new QHBoxLayout;
        h->addWidget(makeLabel(GC::progressLabel(running->label),
                               ViewFonts::style(St::body, std::nullopt, true), NamedColor::primary, holder));
        h->addStretch(1);
        h->addWidget(makeLabel(GC::stepText(running->step, running->total),
                               ViewFonts::style(St::body, std::nullopt, true), NamedColor::secondary,
                               holder));
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), holder);
        // Only tells the finder; the card changes when the finder signals its new state.
        connect(cancel, &QPushButton::clicked, this, [this] { finder_.cancel(); });
        h->addWidget(cancel);
        v->addLayout(h);
    } else if (const auto* done = std::get_if<GPUCauseFinder::Done>(&state)) {
        // Turns the analysis into finished texts and rows. The optional parts are tested one by
        // one below, and an absent one takes no space.
        const auto r = GC::results(done->analysis, done->date, done->unmeasured);
        body()->addWidget(column(this, 10, &v));
        auto* holder = v->parentWidget();
        v->addWidget(makeLabel(r.baselineLine, ViewFonts::style(St::body), NamedColor::primary, holder));
        if (r.nothingMeasurable)
            v->addWidget(makeWrappedLabel(*r.nothingMeasurable, ViewFonts::style(St::body),
                                          NamedColor::secondary, holder));
        for (const auto& row : r.rows) {
            auto* line = new QHBoxLayout;
            line->setSpacing(10);
            // A row without a bundle ID gets a null icon, as can an app whose icon is not found;
            // both then fall to the symbol. The remainder row shows a display there and an app row
            // a generic app.
            const QIcon icon = row.bundleID ? IconCache::appIcon(*row.bundleID) : QIcon();
            if (icon.isNull()) {
                line->addWidget(
                    new SymbolView(row.isRemainder ? "display" : "app", NamedColor::secondary, 22, holder));
            } else {
                auto* l = new QLabel(holder);
                l->setPixmap(icon.pixmap(22, 22));
                l->setFixedSize(22, 22);
                line->addWidget(l);
            }
            auto* c = new QVBoxLayout;
            c->setSpacing(3);
            auto* top = new QHBoxLayout;
            top->addWidget(makeLabel(row.name,
                                     ViewFonts::style(St::body, row.isRemainder ? W::regular : W::medium),
                                     NamedColor::primary, holder));
            top->addStretch(1);
            top->addWidget(makeLabel(row.value, ViewFonts::style(St::body, std::nullopt, true),
                                     NamedColor::primary, holder));
            c->addLayout(top);
            c->addWidget(new UsageBar(row.fraction, row.tint, holder));
            c->addWidget(
                makeWrappedLabel(row.detail, ViewFonts::style(St::caption), NamedColor::secondary, holder));
            line->addLayout(c, 1);
            v->addLayout(line);
        }
        if (r.unmeasurable)
            v->addWidget(makeWrappedLabel(*r.unmeasurable, ViewFonts::style(St::caption),
                                          NamedColor::secondary, holder));
        if (r.noise)
            v->addWidget(
                makeWrappedLabel(*r.noise, ViewFonts::style(St::caption), NamedColor::secondary, holder));
        // Added here and not through addStart(), because in this state the button shares the
        // footer with the time of the measurement.
        if (refusal_)
            v->addWidget(makeWrappedLabel(*refusal_, ViewFonts::style(St::body), NamedColor::orange, holder));
        auto* footer = new QHBoxLayout;
        footer->addWidget(
            makeLabel(r.measured, ViewFonts::style(St::caption), NamedColor::secondary, holder));
        footer->addStretch(1);
        footer->addWidget(startButton("Measure Again", holder));
        v->addLayout(footer);
    } else if (const auto* failed = std::get_if<GPUCauseFinder::Failed>(&state)) {
        body()->addWidget(
            makeWrappedLabel(failed->message, ViewFonts::style(St::body), NamedColor::secondary, this));
        // This state has no holder of its own: the parts go straight into the card's body, with
        // the card as their parent.
        addStart(body(), "Try Again", this);
    }
}

// --- DisplaysCard -----------------------------------------------------------------------------------------

DisplaysCard::DisplaysCard(DiagnosisServices& diagnosis, QWidget* parent)
    : RebuiltCard(parent), diagnosis_(diagnosis) {
    // Moving a screen or changing its resolution alters the geometry; a new rate alone does not,
    // so both signals are needed.
    const auto watch = [this](QScreen* screen) {
        connect(screen, &QScreen::geometryChanged, this, [this] { reread(); });
        connect(screen, &QScreen::refreshRateChanged, this, [this] { reread(); });
    };
    for (auto* screen : QGuiApplication::screens()) watch(screen);
    // A screen plugged in later needs its own watch, or changes to its mode would not reach the
    // card. A removed one needs no clean-up, as its connections end with the QScreen.
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this, watch](QScreen* screen) {
        watch(screen);
        reread();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this] { reread(); });
    reread();
}

// Describes each screen with what Qt knows, then overwrites that with the X server's values where
// an output has the same name as the screen.
std::vector<DisplayMode> DisplaysCard::current() const {
    // Only an X server lists its modes; elsewhere the screen's own rate is the best known.
    std::vector<platform::OutputMode> outputs;
    if (QGuiApplication::platformName() == QLatin1String("xcb")) outputs = diagnosis_.displayOutputs();
    std::vector<DisplayMode> out;
    // Numbered from 1 in the order of Qt's list, so an id holds only within one reading:
    // unplugging a screen can shift the others.
    std::uint32_t id = 0;
    for (auto* screen : QGuiApplication::screens()) {
        DisplayMode d;
        d.id = ++id;
        // Either part may be empty; trimming removes the joining space, so two empty parts give an
        // empty name. Then the screen's own name is used, and after that "Screen 1" and so on.
        const QString model = (screen->manufacturer() + QLatin1Char(' ') + screen->model()).trimmed();
        d.name = (model.isEmpty() ? screen->name() : model).toStdString();
        if (d.name.empty()) d.name = "Screen " + std::to_string(d.id);
        const double dpr = screen->devicePixelRatio();
        const QSize logical = screen->geometry().size();
        d.looksLikeWidth = logical.width();
        d.looksLikeHeight = logical.height();
        // Qt's sizes are already divided by the scale, so this multiplies back: 1920 at a ratio of
        // 2 gives 3840. A fractional ratio needs the rounding, as 1463 at 1.75 gives 2560.25.
        d.pixelWidth = std::round(logical.width() * dpr);
        d.pixelHeight = std::round(logical.height() * dpr);
        const double qtRate = screen->refreshRate();
        d.refresh = qtRate;
        // Equal to the current rate until an output says more, so without the list of modes no
        // better rate is claimed.
        d.bestRefresh = qtRate;
        d.isBuiltIn = DiagnosisServices::isBuiltInDisplay(screen->name().toStdString());
        const auto it = std::find_if(outputs.begin(), outputs.end(), [&](const platform::OutputMode& o) {
            return QString::fromStdString(o.connector) == screen->name();
        });
        if (it != outputs.end()) {
            // A rate of 0 or less means the server gave none, and Qt's value stays: with 0 from
            // the server and 60 from Qt, 60 is shown.
            d.refresh = it->refresh > 0 ? it->refresh : qtRate;
            d.bestRefresh = DS::bestRefresh(it->refresh, d.refresh, it->sameSizeRates, qtRate);
            // The output's real pixels replace the product of logical size and scale from above.
            d.pixelWidth = it->width;
            d.pixelHeight = it->height;
            d.isBuiltIn = it->builtIn;
            d.hdr = it->hdr;
            d.variableRefresh = it->variableRefresh;
        }
        out.push_back(std::move(d));
    }
    return out;
}

// Reads before it draws; rebuild() alone would repeat the old list.
void DisplaysCard::reread() {
    displays_ = current();
    rebuild();
}

void DisplaysCard::rebuild() {
    clear();
    body()->addWidget(new CardHeader(DS::title(displays_.size()), "display.2", NamedColor::purple,
                                     std::nullopt, std::nullopt, this));
    for (const auto& d : displays_) {
        QVBoxLayout* v = nullptr;
        auto* entry = column(this, 4, &v);
        v->setContentsMargins(0, 2, 0, 2);
        // Worked out before the top line, because it also turns the rate there orange; the text
        // itself follows under the details.
        const auto warning = DS::warning(d);
        auto* top = new QHBoxLayout;
        top->addWidget(
            new SymbolView(d.isBuiltIn ? "laptopcomputer" : "display", NamedColor::purple, 16, entry));
        top->addWidget(makeLabel(d.name, ViewFonts::style(St::body, W::medium), NamedColor::primary, entry));
        top->addStretch(1);
        top->addWidget(makeLabel(DS::rateText(d.refresh), ViewFonts::style(St::body, std::nullopt, true),
                                 warning ? NamedColor::orange : NamedColor::primary, entry));
        v->addLayout(top);
        auto* details = new QHBoxLayout;
        details->setSpacing(14);
        for (const auto& text : DS::details(d))
            details->addWidget(makeLabel(text, ViewFonts::style(St::caption), NamedColor::secondary, entry));
        details->addStretch(1);
        v->addLayout(details);
        if (warning) {
            auto* h = new QHBoxLayout;
            h->setSpacing(6);
            h->addWidget(new SymbolView("exclamationmark.triangle.fill", NamedColor::orange, 12, entry), 0,
                         Qt::AlignTop);
            h->addWidget(makeWrappedLabel(*warning, ViewFonts::style(St::caption), NamedColor::orange, entry),
                         1);
            v->addLayout(h);
        }
        body()->addWidget(entry);
    }
}

}  // namespace korvista
