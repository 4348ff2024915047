/*
 * Shows the computer check-up in a card and lets the user set its schedule in a settings section.
 * Both work out the next run through the same small helpers, from the stored frequency, minute and
 * last run, so they share the same fallbacks for missing settings. The card holds no copy of the
 * report: each change signal from the service clears it and draws it again. The section writes an
 * edit straight to the settings and then refreshes its own next-run line from them.
 */
#include "Korvista/Views/Diagnosis/CheckUpViews.hpp"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "Korvista/App/AppSignals.hpp"
#include "Korvista/App/DiagnosisServices.hpp"
#include "Korvista/Models/Diagnosis/CheckUpRules.hpp"
#include "Korvista/Models/Diagnosis/DiagnosisRules.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "Korvista/Views/Window/PageRequest.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"

namespace korvista {

namespace {

using St = AppFont::Style;
using W = AppFont::Weight;
namespace DR = DiagnosisRules;
namespace CU = DiagnosisRules::CheckUp;

// Returns the stored text undecoded, so a value this program doesn't know reaches the callers
// unchanged. A missing setting reads as weekly.
std::string frequencyRaw(const Defaults& defaults) {
    return defaults.getString(CheckUpService::frequencyKey, std::string(toString(CheckUpFrequency::weekly)));
}

// Gives the stored number without a range check; a missing setting gives the schedule's default
// minute.
std::int64_t storedMinute(const Defaults& defaults) {
    return defaults.getInt(CheckUpService::timeKey, CheckUpSchedule::defaultMinuteOfDay);
}

// A last run of 0 is passed when none is stored. The clock is read on each call, so the answer
// holds for that moment and is worked out again at every redraw.
std::optional<double> nextRun(const Defaults& defaults, std::int64_t minute) {
    return CU::nextRun(frequencyRaw(defaults), minute, defaults.getDouble(CheckUpService::lastRunKey, 0),
                       Clock::system().now());
}

QPushButton* small(const std::string& text, QWidget* parent) {
    auto* b = new QPushButton(plain(text), parent);
    b->setFont(ViewFonts::style(St::caption));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

}  // namespace

CheckUpCard::CheckUpCard(DiagnosisServices& diagnosis, Defaults& defaults, PageRequest& pageRequest,
                         QWidget* parent)
    : RebuiltCard(parent), diagnosis_(diagnosis), defaults_(defaults), pageRequest_(pageRequest) {
    connect(&diagnosis_.checkUpChanges, &PublishedSignal::changed, this, [this] { rebuild(); });
    // The class is final, so this virtual call from the constructor reaches the rebuild below.
    rebuild();
}

// Static, so a caller needs only a destination and a page request, not a card. The target's three
// optional parts start empty, and the clean-up destination fills in the tab.
void CheckUpCard::open(CheckUpFinding::Destination destination, PageRequest& pageRequest) {
    PageRequest::Target target{std::string(pageKey(destination)), std::nullopt, std::nullopt, std::nullopt};
    if (destination == CheckUpFinding::Destination::cleanUp) target.tab = "cleanup";
    pageRequest.set(std::move(target));
}

// Draws from top to bottom: header, one of four bodies, notes on what was not checked, then the
// footer with its button. Clearing first keeps the old widgets from piling up under the new ones.
void CheckUpCard::rebuild() {
    clear();
    const CheckUpService& service = diagnosis_.checkUp();
    body()->addWidget(new CardHeader(std::string(CU::title), "checklist.checked", NamedColor::teal,
                                     std::nullopt, std::nullopt, this));
    const auto& report = service.report();
    // The findings case below reads the report without testing it, so CU::body must answer
    // findings only when there is a report.
    switch (CU::body(service.running(), report)) {
        case CU::Body::running: {
            auto* h = new QHBoxLayout;
            h->setSpacing(8);
            auto* spinner = new QProgressBar(this);
            // A range from 0 to 0 makes Qt show a moving busy bar instead of a percentage.
            spinner->setRange(0, 0);
            spinner->setTextVisible(false);
            spinner->setFixedSize(60, 8);
            h->addWidget(spinner);
            h->addWidget(makeLabel(std::string(DR::waitingText), ViewFonts::style(St::callout),
                                   NamedColor::secondary, this));
            h->addStretch(1);
            body()->addLayout(h);
            break;
        }
        case CU::Body::noReport:
            body()->addWidget(makeLabel(std::string(CU::noReport), ViewFonts::style(St::callout),
                                        NamedColor::secondary, this));
            break;
        case CU::Body::allClear: {
            auto* h = new QHBoxLayout;
            h->setSpacing(6);
            h->addWidget(new SymbolView("checkmark.circle.fill", NamedColor::green, 14, this));
            h->addWidget(
                makeLabel(std::string(CU::allClear), ViewFonts::style(St::callout), NamedColor::green, this));
            h->addStretch(1);
            body()->addLayout(h);
            break;
        }
        case CU::Body::findings: {
            auto* list = new QVBoxLayout;
            list->setSpacing(0);
            // The cast cuts off the fraction: a padding of 4.8 becomes 4 pixels.
            const int pad = static_cast<int>(CU::rowPadding(ViewScale::density()));
            for (std::size_t i = 0; i < report->findings.size(); ++i) {
                auto* r = row(report->findings[i], this);
                // These are the row widget's own margins, which Qt adds outside its layout's
                // margins, so the layout built in row() stays at zero.
                r->setContentsMargins(0, pad, 0, pad);
                list->addWidget(r);
                // The rule gets the whole list and the position, not just this finding, so the
                // choice can depend on the neighbouring rows.
                if (CU::dividerAfter(report->findings, i)) {
                    auto* line = new QFrame(this);
                    line->setFixedHeight(1);
                    QColor c = ViewPalette::current().separator;
                    // The opacity is multiplied, not set, so a separator that is already
                    // translucent gets fainter still: 0.5 becomes 0.2.
                    c.setAlphaF(c.alphaF() * 0.4);
                    // HexArgb keeps the opacity in the colour's text; the default form of name()
                    // would drop it and draw a solid line.
                    line->setStyleSheet(QStringLiteral("background: %1;").arg(c.name(QColor::HexArgb)));
                    list->addWidget(line);
                }
            }
            body()->addLayout(list);
            break;
        }
    }
    // These notes stand under the findings and under the all-clear text alike, so a clear result
    // still says what it leaves out. They are held back during a run.
    if (!service.running() && report)
        for (const auto& text : report->notChecked) {
            auto* h = new QHBoxLayout;
            h->setSpacing(6);
            h->addWidget(new SymbolView("info.circle", NamedColor::secondary, 12, this), 0, Qt::AlignTop);
            h->addWidget(makeWrappedLabel(text, ViewFonts::style(St::caption), NamedColor::secondary, this),
                         1);
            body()->addLayout(h);
        }

    // The first footer text is shown in every state, the second only when there is one.
    const auto footer =
        CU::footer(report, nextRun(defaults_, storedMinute(defaults_)), frequencyRaw(defaults_));
    auto* f = new QHBoxLayout;
    f->setSpacing(8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->addWidget(
        makeWrappedLabel(footer.first, ViewFonts::style(St::caption), NamedColor::tertiary, this));
    if (footer.second)
        texts->addWidget(
            makeWrappedLabel(*footer.second, ViewFonts::style(St::caption), NamedColor::tertiary, this));
    f->addLayout(texts, 1);
    auto* now = small("Check now", this);
    // Stops a second run from being started here while one is going.
    now->setEnabled(!service.running());
    connect(now, &QPushButton::clicked, this, [this] { diagnosis_.checkUp().run(false); });
    f->addWidget(now, 0, Qt::AlignVCenter);
    body()->addLayout(f);
}

// Builds one finding: symbol, title over detail, and a button to its page. The vertical padding is
// left to the caller.
QWidget* CheckUpCard::row(const CheckUpFinding& finding, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* h = new QHBoxLayout(holder);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    const auto style = CU::kindStyle(finding.kind);
    auto* symbolBox = new QVBoxLayout;
    symbolBox->setContentsMargins(0, 2, 0, 0);
    auto* symbol = new SymbolView(style.symbol, style.color, 16, holder);
    symbolBox->addWidget(symbol, 0, Qt::AlignHCenter);
    symbolBox->addStretch(1);
    auto* symbolFrame = new QWidget(holder);
    // The fixed width is larger than the symbol's size of 16, so the titles of all rows start at
    // the same place.
    symbolFrame->setFixedWidth(20);
    symbolFrame->setLayout(symbolBox);
    h->addWidget(symbolFrame);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    column->addWidget(makeWrappedLabel(finding.title, ViewFonts::style(St::callout, W::medium),
                                       NamedColor::primary, holder));
    column->addWidget(
        makeWrappedLabel(finding.detail, ViewFonts::style(St::caption), NamedColor::secondary, holder));
    h->addLayout(column, 1);
    h->addSpacing(8);
    auto* open = small(buttonTitle(finding.destination), holder);
    // Copied for the click handler, because the finding belongs to the report, which may have been
    // replaced by the time of the click.
    const auto destination = finding.destination;
    connect(open, &QPushButton::clicked, this,
            [this, destination] { CheckUpCard::open(destination, pageRequest_); });
    h->addWidget(open, 0, Qt::AlignTop);
    return holder;
}

// --- CheckUpSettingsSection -------------------------------------------------------------------------------

CheckUpSettingsSection::CheckUpSettingsSection(Defaults& defaults, QWidget* parent)
    : QGroupBox(QStringLiteral("Check-up"), parent), defaults_(defaults) {
    auto* column = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    frequency_ = new QComboBox(this);
    // Each entry carries the frequency's raw text as its data beside the visible title. That text
    // is what gets stored and searched for, so titles can be reworded without touching saved
    // settings. fromUtf8 receives only a pointer, so toString has to return text that ends in a
    // null.
    for (const auto f : allCheckUpFrequencies())
        frequency_->addItem(QString::fromStdString(korvista::title(f)),
                            QString::fromUtf8(toString(f).data()));
    form->addRow(QStringLiteral("Check my computer"), frequency_);
    // The time field and the next-run line share one widget, so both disappear together when the
    // frequency needs no time.
    timeRow_ = new QWidget(this);
    auto* timeLayout = new QVBoxLayout(timeRow_);
    timeLayout->setContentsMargins(0, 0, 0, 0);
    time_ = new QTimeEdit(timeRow_);
    // Hours and minutes only, in the user's own clock.
    QString format = QLocale().timeFormat(QLocale::ShortFormat);
    // A format such as "HH:mm:ss" becomes "HH:mm"; one without seconds stays as it is.
    format.remove(QStringLiteral(":ss"));
    time_->setDisplayFormat(format);
    time_->setMaximumWidth(160);
    next_ = makeLabel("", ViewFonts::style(St::caption), NamedColor::secondary, timeRow_);
    timeLayout->addWidget(time_);
    timeLayout->addWidget(next_);
    form->addRow(QStringLiteral("At"), timeRow_);
    column->addLayout(form);
    column->addWidget(makeWrappedLabel(std::string(CU::sectionNote), ViewFonts::style(St::caption),
                                       NamedColor::secondary, this));

    // The stored values go into the fields before the signals are connected. timeChanged also
    // fires when code sets the time, so the other order would write to the settings just by
    // opening the section.
    const auto [hour, minute] = CU::timeOfDay(storedMinute(defaults_));
    time_->setTime(QTime(hour, minute));
    const auto known = checkUpFrequencyFromString(frequencyRaw(defaults_));
    // An unknown stored text stays as it is until the user picks a frequency.
    if (known) frequency_->setCurrentIndex(frequency_->findData(QString::fromUtf8(toString(*known).data())));
    // activated fires only for the user's own pick, even of the entry already shown, so an unknown
    // stored text can be replaced by choosing that entry.
    connect(frequency_, &QComboBox::activated, this, [this](int index) {
        defaults_.setString(CheckUpService::frequencyKey,
                            frequency_->itemData(index).toString().toStdString());
        update();
    });
    // An invalid time is passed on as two missing parts, which leaves the fallback to
    // CU::minuteOfDay.
    connect(time_, &QTimeEdit::timeChanged, this, [this](const QTime& t) {
        defaults_.setInt(CheckUpService::timeKey,
                         CU::minuteOfDay(t.isValid() ? std::optional<int>(t.hour()) : std::nullopt,
                                         t.isValid() ? std::optional<int>(t.minute()) : std::nullopt));
        update();
    });
    update();
}

// isHidden() tells whether the row itself was hidden, so the answer is right even before the
// section is on screen, when isVisible() would be false.
QString CheckUpSettingsSection::nextTextForTests() const {
    return timeRow_->isHidden() ? QString() : next_->text();
}

// Within this class the name hides QWidget::update(): it refreshes the time row and the next-run
// line and is not a repaint request. It reads the settings, not the fields, so a handler must
// store its value before calling it.
void CheckUpSettingsSection::update() {
    const std::string raw = frequencyRaw(defaults_);
    const bool shows = CU::showsTime(raw);
    timeRow_->setVisible(shows);
    // The form made this label itself from the row's text, and hiding the field alone can leave it
    // standing.
    if (auto* form = findChild<QFormLayout*>())
        if (auto* label = form->labelForField(timeRow_)) label->setVisible(shows);
    const auto line = CU::nextLine(
        nextRun(defaults_, defaults_.getInt(CheckUpService::timeKey, CheckUpSchedule::defaultMinuteOfDay)));
    next_->setText(plain(line.value_or("")));
    // With no next run to tell, the empty label is hidden so that it takes no space.
    next_->setVisible(line.has_value());
}

}  // namespace korvista
