/*
 * Shows a volume row for each app the controller lists and passes slider and mute changes back to
 * the controller. The page reads the list when it is shown and then repeats the read with a
 * one-shot timer until it is hidden. The controller's signals lead to showError() and rebuild(),
 * which match the rows to the new list by app ID. The controller holds the volumes and mutes; rows
 * only display them and send edits, and both need it to outlive them.
 */
#include "Korvista/Views/Sound/SoundView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "Korvista/Audio/AppVolumeController.hpp"
#include "Korvista/Models/Sound/SoundRules.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/IconCache.hpp"
#include "Korvista/Views/Components/PageParts.hpp"
#include "Korvista/Views/Window/PageRegistry.hpp"
#include "WidgetUI/Symbols.hpp"

namespace korvista {

namespace {

using St = AppFont::Style;
namespace SR = SoundRules;

// Holds the symbol at single and double pixel density, so it stays sharp on both kinds of screen.
// The colour is read from the palette now, so the icon must be made again to take on another one.
QIcon symbolIcon(const std::string& symbol, NamedColor tint, int size) {
    QIcon icon;
    for (const qreal dpr : {1.0, 2.0})
        icon.addPixmap(Symbols::pixmap(symbol, size, ViewPalette::current().named(tint), dpr));
    return icon;
}

}  // namespace

// VolumeRow

VolumeRow::VolumeRow(AppVolumeController::AudioApp app, AppVolumeController& controller, QWidget* parent)
    : QWidget(parent), app_(std::move(app)), controller_(controller) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    const double scale = ViewScale::uiScale();

    auto* icon = new QLabel(this);
    icon->setFixedSize(24, 24);
    QIcon appIcon = IconCache::appIcon(app_.id);
    // An app without an icon of its own gets a symbol, so the names stay aligned.
    if (appIcon.isNull()) appIcon = symbolIcon(SR::fallbackIcon, NamedColor::secondary, 24);
    icon->setPixmap(appIcon.pixmap(24, 24));
    layout->addWidget(icon);

    auto* name = makeLabel(app_.name, ViewFonts::style(St::body), NamedColor::primary, this);
    // Fixed, so the sliders of all rows start at the same place; a scale of 1.25 gives 187.5,
    // rounded to 188.
    name->setFixedWidth(static_cast<int>(std::lround(150 * scale)));
    name->setToolTip(escapedToolTip(app_.name));
    layout->addWidget(name);

    mute_ = new QToolButton(this);
    mute_->setAutoRaise(true);
    mute_->setFixedWidth(22);
    mute_->setIconSize({16, 16});
    layout->addWidget(mute_);

    slider_ = new QSlider(Qt::Horizontal, this);
    // Positions are hundredths of a level, so 50 stands for 0.5.
    slider_->setRange(0, SR::sliderMaximum);
    layout->addWidget(slider_, 1);

    percent_ = makeLabel("", ViewFonts::style(St::body, std::nullopt, true), NamedColor::primary, this);
    percent_->setFixedWidth(static_cast<int>(std::lround(50 * scale)));
    percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(percent_);

    // The first values come from the controller before the signals are connected, so opening the
    // page changes no volume.
    showVolume(controller_.volume(app_.id));
    showMute();

    connect(mute_, &QToolButton::clicked, this, [this] {
        controller_.setMuted(!controller_.isMuted(app_.id), app_.id);
        // Reads the state back from the controller, so the symbol shows what it holds and not what
        // the click asked for.
        showMute();
    });
    connect(slider_, &QSlider::valueChanged, this, [this](int value) {
        percent_->setText(QString::fromStdString(SR::percentText(value / 100.0)));
        // A step by keyboard or wheel is an edit of its own.
        if (!slider_->isSliderDown()) apply(true);
    });
    connect(slider_, &QSlider::sliderPressed, this, [this] { apply(false); });
    connect(slider_, &QSlider::sliderReleased, this, [this] { apply(true); });
}

void VolumeRow::setApp(const AppVolumeController::AudioApp& app) {
    app_ = app;
}

QString VolumeRow::percentText() const {
    return percent_->text();
}

void VolumeRow::showVolume(double volume) {
    // The slider would otherwise report the new value as an edit, and its rounded position would
    // be written back to the controller.
    const QSignalBlocker block(slider_);
    slider_->setValue(static_cast<int>(std::lround(SR::level(volume) * 100)));
    // Read back from the slider, so the text agrees with the position after rounding and the
    // slider's limits.
    percent_->setText(QString::fromStdString(SR::percentText(slider_->value() / 100.0)));
}

void VolumeRow::showMute() {
    muteSymbol_ = SR::muteSymbol(controller_.isMuted(app_.id));
    mute_->setIcon(symbolIcon(muteSymbol_, NamedColor::primary, 16));
}

// Sends the slider's position to the controller. Volume and level are different scales:
// SR::level() turns a volume into a position's level and SR::volumeAt() turns it back. Only the
// end of an edit may snap, so a held handle is not pulled away from the pointer.
void VolumeRow::apply(bool endOfEdit) {
    double level = slider_->value() / 100.0;
    if (endOfEdit) {
        const double snapped = SR::snapped(level);
        // If 0.98 snaps to 1.0, the slider moves from 98 to 100 and 1.0 is what gets sent.
        // showVolume() blocks the slider's signals, so this move does not start another edit.
        if (snapped != level) {
            level = snapped;
            showVolume(SR::volumeAt(level));
        }
    }
    controller_.setVolume(static_cast<float>(SR::volumeAt(level)), app_.id);
}

// SoundView

SoundView::SoundView(AppVolumeController& controller, QWidget* parent)
    : QScrollArea(parent), controller_(controller) {
    auto* column = pageColumn(this);
    auto* content = widget();

    auto* help = makeLabel(SR::helpText, ViewFonts::style(St::body), NamedColor::secondary, content);
    help->setWordWrap(true);
    column->addWidget(help);

    errorRow_ = new QWidget(content);
    auto* errorLayout = new QHBoxLayout(errorRow_);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->addWidget(new SymbolView(SR::errorSymbol, NamedColor::orange, 16, errorRow_));
    error_ = makeLabel("", ViewFonts::style(St::body), NamedColor::orange, errorRow_);
    error_->setWordWrap(true);
    errorLayout->addWidget(error_, 1);
    column->addWidget(errorRow_);

    card_ = new Card(content);
    column->addWidget(card_);
    column->addStretch(1);

    // Fires once per start, so a slow read cannot pile up further ones; refreshNow() starts it
    // again.
    refresh_.setSingleShot(true);
    refresh_.setInterval(2'000);
    connect(&refresh_, &QTimer::timeout, this, [this] { refreshNow(); });
    connect(&controller_, &AppVolumeController::appsChanged, this, [this] { rebuild(); });
    connect(&controller_, &AppVolumeController::lastErrorChanged, this, [this] {
        showError();
        // The card is hidden when no list could be read, so a change of error may also change
        // whether it shows.
        rebuild();
    });
    showError();
    rebuild();
}

// Null for an app that is not listed. A rebuild may delete the row, so do not keep the pointer.
VolumeRow* SoundView::row(const std::string& appID) const {
    const auto it = rows_.find(appID);
    return it == rows_.end() ? nullptr : it->second;
}

void SoundView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    // Reads at once instead of after the interval, and so starts the timer that hideEvent()
    // stopped.
    refreshNow();
}

void SoundView::hideEvent(QHideEvent* event) {
    // Nothing is read while the page is hidden.
    refresh_.stop();
    QScrollArea::hideEvent(event);
}

void SoundView::refreshNow() {
    controller_.refresh();
    // The next read comes 2 s after this one ended, while the page stays on screen.
    if (isVisible()) refresh_.start();
}

void SoundView::showError() {
    const auto& error = controller_.lastError();
    errorRow_->setVisible(error.has_value());
    // Without an error the text is emptied as well as hidden.
    setPlainText(error_, error.value_or(""));
}

void SoundView::rebuild() {
    auto* body = card_->body();
    const auto& apps = controller_.apps();
    // Rows of apps still listed keep their slider; the others go.
    std::map<std::string, VolumeRow*> kept;
    for (auto& [key, row] : rows_) {
        // Every row leaves the layout first, so the loop below that deletes what remains cannot
        // reach the ones being kept.
        body->removeWidget(row);
        const std::string& id = key;  // clang before 16 cannot capture a structured binding
        const bool listed = std::any_of(apps.begin(), apps.end(), [&](const auto& a) { return a.id == id; });
        if (listed)
            kept.emplace(id, row);
        else
            row->deleteLater();
    }
    // Only the dividers and an earlier empty state are left by now; they are made anew each time.
    while (auto* item = body->takeAt(0)) {
        if (auto* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    // Emptied before the early return, so row() cannot find a row that is about to be deleted.
    rows_.clear();
    // With no list read, the error above says why; an empty card would claim that nothing plays.
    card_->setVisible(!apps.empty() || controller_.listed());
    if (apps.empty()) {
        auto* empty = emptyState(SR::emptySymbol, SR::emptyTitle, SR::emptyDescription, card_);
        body->addWidget(empty);
        return;
    }
    // Needs at least one app, which the return above makes sure of.
    const std::string& last = apps.back().id;
    for (const auto& app : apps) {
        VolumeRow* row = nullptr;
        // Reusing the row keeps its slider, so a drag in progress survives the regular reads.
        if (const auto it = kept.find(app.id); it != kept.end()) {
            row = it->second;
            row->setApp(app);
        } else {
            row = new VolumeRow(app, controller_, card_);
        }
        rows_[app.id] = row;
        // Rows are added in the order of the list, so kept and new ones follow the controller's
        // order.
        body->addWidget(row);
        if (SR::dividerAfter(app.id, last)) body->addWidget(divider(card_, 0.4));
    }
}

// The controller is asked for when the page is built and not when it is registered, so it need not
// exist before the page is first opened.
void registerSoundViews(PageRegistry& pages, std::function<AppVolumeController&()> volume) {
    pages.registerPage(
        "sound", [volume = std::move(volume)](QWidget* parent) { return new SoundView(volume(), parent); });
}

}  // namespace korvista
