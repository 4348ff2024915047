/*
 * Binds the window's look, start page, chart span, sidebar pages and overview cards to the
 * defaults. The controls take their values from the settings catalogue when built; a change is
 * stored first and then announced through changed_, so a listener that reads the defaults finds
 * the new value. Card order and hidden cards live in two separate stored strings, and these, not
 * the list widget, decide what rebuildCards() shows. A drag therefore goes from the widget's own
 * move to moveCards(), into the stored order and back into a fresh list.
 */
#include "Korvista/Views/Settings/WindowSettings.hpp"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "Korvista/App/AppSignals.hpp"
#include "Korvista/App/MonitorReader.hpp"
#include "Korvista/App/SettingsTransfer.hpp"
#include "Korvista/App/Updates.hpp"
#include "Korvista/Models/App/AccentChoice.hpp"
#include "Korvista/Models/App/AppLaunch.hpp"
#include "Korvista/Models/Overview/OverviewRules.hpp"
#include "Korvista/Models/Settings/SettingsPaneRules.hpp"
#include "Korvista/Models/Window/SidebarPages.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Settings/HelperSection.hpp"
#include "Korvista/Views/Settings/SettingsPlaces.hpp"
#include "Korvista/Views/Settings/SettingsWidgets.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Settings/Performance.hpp"
#include "KorvistaCore/Settings/SettingsCatalogue.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"

namespace korvista {

namespace {

using SettingsWidgets::q;

}  // namespace

WindowSettings::WindowSettings(Defaults& defaults, std::function<void()> changed, QWidget* parent)
    : SettingsForm(parent), defaults_(defaults), changed_(std::move(changed)) {
    // Makes a combo box bound to one string setting, with the raw value of each option as item
    // data. The handler copies the key, because it runs long after this lambda has returned.
    auto picker = [this](std::string key, const std::vector<std::pair<std::string, std::string>>& options) {
        auto* box = new QComboBox;
        for (const auto& [label, raw] : options)
            box->addItem(QString::fromStdString(label), QString::fromStdString(raw));
        box->setCurrentIndex(
            box->findData(QString::fromStdString(SettingsCatalogue::string(defaults_, key))));
        // activated fires for the user's choices and not for setCurrentIndex(), so filling in the
        // stored value neither writes it back nor calls changed_.
        connect(box, &QComboBox::activated, this, [this, box, key](int index) {
            defaults_.setString(key, box->itemData(index).toString().toStdString());
            if (changed_) changed_();
        });
        return box;
    };

    auto* appearance = section("Appearance");
    appearance->addRow(QStringLiteral("Text size"), picker("textSize", WindowPane::textSizes()));
    appearance->addRow(QStringLiteral("Density"), picker("density", WindowPane::densities()));
    caption(appearance, std::string(WindowPane::appearanceFooter));

    auto* behavior = section("Behavior");
    std::vector<std::pair<std::string, std::string>> pages{{std::string(WindowPane::lastPageLabel), ""}};
    for (const auto& page : SidebarItem::pages()) pages.emplace_back(page.title, page.key);
    auto* start = picker(std::string(SidebarPages::startPageKey), pages);
    // Sets the first entry apart from the pages and shifts those down by one: the page at row 1
    // moves to row 2. The selection is therefore looked up again by value; the handler reads
    // itemData(), so the shift doesn't affect it.
    start->insertSeparator(1);
    start->setCurrentIndex(start->findData(
        QString::fromStdString(SettingsCatalogue::string(defaults_, SidebarPages::startPageKey))));
    behavior->addRow(QStringLiteral("When the window opens"), start);
    auto* minutes = new QComboBox;
    for (const auto m : WindowPane::chartMinuteChoices())
        minutes->addItem(QString::fromStdString(Format::counted(m, "minute", "minutes")),
                         QVariant::fromValue<qlonglong>(m));
    // Items and stored value are both wrapped as qlonglong, so findData() compares like with like.
    minutes->setCurrentIndex(minutes->findData(
        QVariant::fromValue<qlonglong>(SettingsCatalogue::integer(defaults_, "chartMinutes"))));
    connect(minutes, &QComboBox::activated, this, [this, minutes](int index) {
        defaults_.setInt("chartMinutes", minutes->itemData(index).toLongLong());
        if (changed_) changed_();
    });
    behavior->addRow(QStringLiteral("Charts show the last"), minutes);
    caption(behavior, std::string(WindowPane::behaviorFooter));

    auto* sidebar = section("Sidebar");
    const std::string hidden = SettingsCatalogue::string(defaults_, SidebarPages::hiddenPagesKey);
    for (const auto& [key, title] : SidebarItem::customizable()) {
        auto* box = new QCheckBox(QString::fromStdString(title));
        // Set before toggled is connected, so showing the stored state doesn't call
        // setPageShown().
        box->setChecked(ListSetting::isShown(hidden, key));
        connect(box, &QCheckBox::toggled, this, [this, key = key](bool on) { setPageShown(key, on); });
        sidebar->addRow(box);
    }

    auto* cards = section("Overview cards (drag to reorder)");
    cards_ = new QListWidget;
    cards_->setMinimumHeight(230);
    cards_->setDragDropMode(QAbstractItemView::InternalMove);
    cards_->setDefaultDropAction(Qt::MoveAction);
    // rowsMoved arrives while the list is still handling the drop, and moveCards() clears and
    // refills that list, so the work waits for the event loop. With the pane as context, the
    // timer's call is dropped if the pane is deleted first.
    connect(cards_->model(), &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex&, int first, int last, const QModelIndex&, int destination) {
                std::set<std::size_t> offsets;
                // first and last are both inclusive: dragging rows 1 to 2 gives offsets {1, 2}.
                // destination counts rows as they stood before the move, so row 0 dropped just
                // below row 2 reports 3.
                for (int i = first; i <= last; ++i) offsets.insert(static_cast<std::size_t>(i));
                // The list has moved its rows itself; they are rebuilt from the stored order afterwards.
                QTimer::singleShot(0, this, [this, offsets, destination] {
                    moveCards(offsets, static_cast<std::size_t>(destination));
                });
            });
    // Ticking a card's box arrives here; the card is identified by its UserRole data, not by the
    // title shown.
    connect(cards_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        setCardShown(item->data(Qt::UserRole).toString().toStdString(), item->checkState() == Qt::Checked);
    });
    cards->addRow(cards_);
    auto* reset = new QPushButton(QStringLiteral("Reset order"));
    connect(reset, &QPushButton::clicked, this, &WindowSettings::resetOrder);
    cards->addRow(reset);
    rebuildCards();
    finish();
}

void WindowSettings::rebuildCards() {
    // With the model's signals blocked, setting check states doesn't raise itemChanged; otherwise
    // filling the list would run setCardShown() and write settings for items still being made.
    const QSignalBlocker block(cards_->model());
    cards_->clear();
    const std::string order = SettingsCatalogue::string(defaults_, OverviewRules::orderKey);
    const std::string hidden = SettingsCatalogue::string(defaults_, OverviewRules::hiddenKey);
    for (const auto card : OverviewRules::ordered(order)) {
        auto* item = new QListWidgetItem(QString::fromStdString(OverviewRules::title(card)), cards_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsDragEnabled);
        item->setCheckState(ListSetting::isShown(hidden, toString(card)) ? Qt::Checked : Qt::Unchecked);
        item->setData(Qt::UserRole, q(toString(card)));
    }
}

// Reads the stored list afresh instead of the copy the constructor took, so pages hidden one after
// another add up.
void WindowSettings::setPageShown(const std::string& key, bool shown) {
    defaults_.setString(
        SidebarPages::hiddenPagesKey,
        ListSetting::toggled(SettingsCatalogue::string(defaults_, SidebarPages::hiddenPagesKey), key, shown));
    if (changed_) changed_();
}

void WindowSettings::setCardShown(const std::string& card, bool shown) {
    defaults_.setString(
        OverviewRules::hiddenKey,
        ListSetting::toggled(SettingsCatalogue::string(defaults_, OverviewRules::hiddenKey), card, shown));
    if (changed_) changed_();
}

void WindowSettings::moveCards(const std::set<std::size_t>& offsets, std::size_t destination) {
    defaults_.setString(OverviewRules::orderKey,
                        ListSetting::movedCards(SettingsCatalogue::string(defaults_, OverviewRules::orderKey),
                                                offsets, destination));
    rebuildCards();
    if (changed_) changed_();
}

void WindowSettings::resetOrder() {
    // Hidden cards have their own key, so a reset of the order leaves them hidden.
    defaults_.setString(OverviewRules::orderKey, OverviewRules::defaultOrder());
    rebuildCards();
    if (changed_) changed_();
}

}  // namespace korvista
