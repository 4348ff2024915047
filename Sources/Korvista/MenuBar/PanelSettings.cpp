/*
 * Builds the settings page of the tray panel and turns each edit into a stored setting followed by
 * one signal to open panels. The tile order lives in tiles_: buttons and menu entries replace that
 * list, store it and redraw the rows from it, while a drag works the other way round and reads the
 * list back from the rows. The busiest-apps count, the theme and the hidden tabs have no copy
 * here; they are read from Defaults and written straight back. build() runs once, in the
 * constructor, and creates the widgets that the other methods use without a null check.
 */
#include "Korvista/MenuBar/PanelSettings.hpp"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "Korvista/App/AppSignals.hpp"
#include "Korvista/MenuBar/MenuBarSymbols.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "KorvistaCore/Util/Defaults.hpp"

namespace korvista {

namespace {

namespace Settings = MenuBarPanelSettings;

// Each row keeps its tile's text form under this role, which is how the order can be read back
// after a drag, when only the rows know it.
constexpr int kTileRole = Qt::UserRole + 1;

}  // namespace

// tiles_ has to be loaded before build() runs, because build() already fills the list from it.
PanelSettings::PanelSettings(Defaults& defaults, AppSignals* appSignals, QWidget* parent)
    : QWidget(parent), defaults_(defaults), signals_(appSignals), tiles_(PanelTiles::load(defaults)) {
    build();
}

void PanelSettings::build() {
    auto* column = new QVBoxLayout(this);

    // Overview tiles.
    auto* tilesBox = new QGroupBox(QStringLiteral("Overview tiles (drag to reorder)"), this);
    auto* tilesColumn = new QVBoxLayout(tilesBox);
    list_ = new QListWidget(tilesBox);
    list_->setMinimumHeight(220);
    list_->setResizeMode(QListView::Adjust);
    list_->setDragDropMode(QAbstractItemView::InternalMove);
    list_->setDefaultDropAction(Qt::MoveAction);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Only a real move of rows arrives here. rebuildTiles() clears and inserts, which the model
    // reports with other signals, so a redraw does not count as a new order.
    connect(list_->model(), &QAbstractItemModel::rowsMoved, this, [this] {
        // The list moved its rows itself; the new order is read back from them.
        std::vector<PanelTile> order;
        // A row whose text names no known tile is left out of the order instead of stopping the
        // read.
        for (int i = 0; i < list_->count(); ++i)
            if (const auto t = panelTileFromString(list_->item(i)->data(kTileRole).toString().toStdString()))
                order.push_back(*t);
        tiles_ = order;
        changed(true);
        // Rebuilding clears the list, so it waits until the move that sent this signal has
        // returned to the event loop.
        QTimer::singleShot(0, this, [this] { rebuildTiles(); });
    });
    tilesColumn->addWidget(list_);
    auto* buttons = new QHBoxLayout;
    auto* add = new QToolButton(tilesBox);
    add->setText(QStringLiteral("Add Tile"));
    add->setPopupMode(QToolButton::InstantPopup);
    auto* addMenu = new QMenu(add);
    // The entries are made anew at each opening, so they match tiles_ at that moment; clear()
    // removes those of the opening before.
    connect(addMenu, &QMenu::aboutToShow, this, [this, addMenu] {
        addMenu->clear();
        for (const auto tile : PanelTiles::addable(tiles_)) {
            QAction* a = addMenu->addAction(QString::fromStdString(title(tile)));
            connect(a, &QAction::triggered, this, [this, tile] { addTile(tile); });
        }
    });
    add->setMenu(addMenu);
    buttons->addWidget(add);
    buttons->addStretch(1);
    auto* reset = new QPushButton(QStringLiteral("Reset"), tilesBox);
    connect(reset, &QPushButton::clicked, this, &PanelSettings::resetTiles);
    buttons->addWidget(reset);
    tilesColumn->addLayout(buttons);
    column->addWidget(tilesBox);
    rebuildTiles();

    // Below the tiles.
    auto* belowBox = new QGroupBox(QStringLiteral("Below the tiles"), this);
    auto* belowForm = new QFormLayout(belowBox);
    busy_ = new QComboBox(belowBox);
    // The counts are stored as qlonglong, the same type the later findData() calls search with, so
    // that the values compare equal.
    for (const auto& [label, value] : Settings::busyChoices)
        busy_->addItem(QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size())),
                       QVariant::fromValue<qlonglong>(value));
    // A stored count that is not among the choices makes findData() return -1, which leaves the
    // picker without a selection.
    const auto storedBusy = Settings::busyCount(defaults_);
    busy_->setCurrentIndex(busy_->findData(QVariant::fromValue<qlonglong>(storedBusy)));
    // activated fires for the user's choices only. setBusyCount() can therefore set the index
    // itself without being called again.
    connect(busy_, &QComboBox::activated, this,
            [this](int index) { setBusyCount(busy_->itemData(index).toLongLong()); });
    belowForm->addRow(QStringLiteral("Busiest apps"), busy_);
    column->addWidget(belowBox);

    // Look.
    auto* lookBox = new QGroupBox(QStringLiteral("Look"), this);
    auto* lookForm = new QFormLayout(lookBox);
    theme_ = new QComboBox(lookBox);
    for (const auto t : allPanelThemes())
        theme_->addItem(QString::fromStdString(title(t)), QString::fromUtf8(toString(t).data()));
    // A stored value that is no theme leaves the picker without a choice until the user picks one.
    theme_->setCurrentIndex(
        theme_->findData(QString::fromStdString(defaults_.getString(Settings::themeKey, "system"))));
    // The theme travels as the text that is also stored, and is parsed back here; a text that
    // names no theme changes nothing.
    connect(theme_, &QComboBox::activated, this, [this](int index) {
        if (const auto t = panelThemeFromString(theme_->itemData(index).toString().toStdString()))
            setTheme(*t);
    });
    lookForm->addRow(QStringLiteral("Theme"), theme_);
    column->addWidget(lookBox);

    // Tabs.
    auto* tabsBox = new QGroupBox(QStringLiteral("Tabs"), this);
    auto* tabsColumn = new QVBoxLayout(tabsBox);
    const std::string hidden = Settings::hiddenTabs(defaults_);
    const QColor tint = ViewPalette::current().text;
    for (const auto tab : allMenuBarPanelTabs()) {
        auto* box = new QCheckBox(QString::fromStdString(title(tab)), tabsBox);
        box->setIcon(QIcon(Symbols::pixmap(systemImage(tab), 16, tint)));
        // Set before the connection below is made, so that filling in the page does not store
        // anything or signal a change.
        box->setChecked(Settings::isShown(hidden, tab));
        connect(box, &QCheckBox::toggled, this, [this, tab](bool on) { setTabShown(tab, on); });
        tabsColumn->addWidget(box);
        // The boxes keep the order of allMenuBarPanelTabs(), as setTabShown() pairs box and tab by
        // their index.
        tabBoxes_.push_back(box);
    }
    column->addWidget(tabsBox);
    column->addStretch(1);
}

// Replaces all rows with new ones made from tiles_. It neither stores nor signals, so callers run
// changed() themselves.
void PanelSettings::rebuildTiles() {
    list_->clear();
    // Asked once for the whole list, so the remove buttons are either all enabled or all disabled.
    const bool canRemove = PanelTiles::canRemove(tiles_);
    const ViewPalette& look = ViewPalette::current();
    for (const auto tile : tiles_) {
        auto* item = new QListWidgetItem(list_);
        item->setData(kTileRole, QString::fromUtf8(toString(tile).data()));
        auto* row = new QWidget(list_);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(6, 2, 6, 2);
        layout->addWidget(new ColorDot(look.named(PanelTiles::color(tile)), 8, row));
        auto* name = new QLabel(row);
        name->setTextFormat(Qt::PlainText);
        name->setText(QString::fromStdString(title(tile)));
        layout->addWidget(name);
        layout->addStretch(1);
        auto* remove = new QToolButton(row);
        remove->setAutoRaise(true);
        remove->setIcon(QIcon(MenuBarSymbols::pixmap("minus.circle", 14, look.named(NamedColor::secondary))));
        remove->setEnabled(canRemove);
        // removeEnabledForTests() finds the button inside its row by this name.
        remove->setObjectName(QStringLiteral("remove"));
        connect(remove, &QToolButton::clicked, this, [this, tile] {
            // After the click, as removing rebuilds the row that holds the button.
            QTimer::singleShot(0, this, [this, tile] { removeTile(tile); });
        });
        layout->addWidget(remove);
        // The item has no text of its own, so without this hint the list would not know how tall
        // the row's widget is.
        item->setSizeHint(row->sizeHint());
        list_->setItemWidget(item, row);
    }
}

// Stores before it signals, so a listener that reads Defaults finds the new value. Edits of the
// count, theme and tabs pass false because they have already written their own key.
void PanelSettings::changed(bool tilesToo) {
    if (tilesToo) PanelTiles::save(defaults_, tiles_);
    if (signals_ != nullptr) emit signals_->panelSettingsChanged();
}

void PanelSettings::removeTile(PanelTile tile) {
    tiles_ = PanelTiles::removing(tiles_, tile);
    changed(true);
    rebuildTiles();
}

void PanelSettings::addTile(PanelTile tile) {
    tiles_ = PanelTiles::adding(tiles_, tile);
    changed(true);
    rebuildTiles();
}

void PanelSettings::moveTilesForTests(const std::set<std::size_t>& offsets, std::size_t destination) {
    tiles_ = PanelTiles::moving(tiles_, offsets, destination);
    changed(true);
    rebuildTiles();
}

// The default order is saved as an ordinary list; the stored key is not removed.
void PanelSettings::resetTiles() {
    tiles_ = PanelTiles::defaultOrder();
    changed(true);
    rebuildTiles();
}

// Serves the picker and direct callers alike, which is why it also moves the picker to the count.
void PanelSettings::setBusyCount(std::int64_t count) {
    defaults_.setInt(Settings::busyCountKey, count);
    busy_->setCurrentIndex(busy_->findData(QVariant::fromValue<qlonglong>(count)));
    changed(false);
}

void PanelSettings::setTheme(PanelTheme theme) {
    defaults_.setString(Settings::themeKey, std::string(toString(theme)));
    theme_->setCurrentIndex(theme_->findData(QString::fromUtf8(toString(theme).data())));
    changed(false);
}

// The hidden tabs are one stored text. The new text is worked out from the stored one, and then
// every box is set from the result, so the switches show what was stored and not merely what was
// asked for.
void PanelSettings::setTabShown(MenuBarPanelTab tab, bool shown) {
    const std::string next = Settings::toggled(Settings::hiddenTabs(defaults_), tab, shown);
    defaults_.setString(Settings::hiddenTabsKey, next);
    const auto tabs = allMenuBarPanelTabs();
    // Both sizes bound the loop, so neither list is read past its end.
    for (std::size_t i = 0; i < tabs.size() && i < tabBoxes_.size(); ++i) {
        // Without the blocker setChecked() would emit toggled and enter this method again for each
        // box that changes.
        const QSignalBlocker block(tabBoxes_[i]);
        tabBoxes_[i]->setChecked(Settings::isShown(next, tabs[i]));
    }
    changed(false);
}

// Gives one value for each row, in list order; a row without a widget or button counts as false.
std::vector<bool> PanelSettings::removeEnabledForTests() const {
    std::vector<bool> out;
    for (int i = 0; i < list_->count(); ++i) {
        const QWidget* row = list_->itemWidget(list_->item(i));
        const auto* button =
            row != nullptr ? row->findChild<QToolButton*>(QStringLiteral("remove")) : nullptr;
        out.push_back(button != nullptr && button->isEnabled());
    }
    return out;
}

std::vector<PanelTile> PanelSettings::addEntries() const {
    return PanelTiles::addable(tiles_);
}

int PanelSettings::busyChoiceForTests() const {
    return busy_->currentIndex();
}

int PanelSettings::themeChoiceForTests() const {
    return theme_->currentIndex();
}

std::vector<bool> PanelSettings::tabSwitchesForTests() const {
    std::vector<bool> out;
    for (const auto* box : tabBoxes_) out.push_back(box->isChecked());
    return out;
}

}  // namespace korvista
