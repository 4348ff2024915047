/*
 * Builds the settings panes for general, window, unit, performance and update options on a shared
 * column layout. Controls are filled from stored values without writing them back; after that a
 * handler stores one key and then tells the rest of the application through a callback, a signal
 * or a direct call. The Defaults object holds the truth, so the card list is rebuilt from it after
 * a move or a reset. An import reads its file on a background queue and returns to the GUI thread
 * before it asks the user and replaces anything.
 */
#include "Korvista/Views/Settings/SettingsPanes.hpp"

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
#include <memory>
#include <set>

#include "Korvista/App/AppSignals.hpp"
#include "Korvista/App/LoginItemService.hpp"
#include "Korvista/App/MonitorReader.hpp"
#include "Korvista/App/SamplingControl.hpp"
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
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Settings/Performance.hpp"
#include "KorvistaCore/Settings/SettingsCatalogue.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"

namespace korvista {

namespace {

using St = AppFont::Style;

// The length is passed along because a string_view need not end in a null character.
QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A filled circle of a colour, the accent picker's swatch.
QIcon swatch(const QColor& color) {
    // At a pixel ratio of 2, these 20 by 20 device pixels are 10 by 10 logical units, so the 10 by
    // 10 ellipse below fills the whole pixmap.
    QPixmap pixmap(20, 20);
    pixmap.setDevicePixelRatio(2);
    // A new pixmap has undefined contents; without this fill the corners around the circle could
    // show anything.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(0, 0, 10, 10));
    return QIcon(pixmap);
}

}  // namespace

// Creating the layout with this widget as its parent installs it, so the widget owns it and
// column_ only points to it.
SettingsForm::SettingsForm(QWidget* parent) : QWidget(parent) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(20, 16, 20, 16);
    column_->setSpacing(14);
}

// Returns the inner form and not the group box, since callers only need to add rows.
QFormLayout* SettingsForm::section(const std::string& header) {
    auto* box = new QGroupBox(QString::fromStdString(header), this);
    auto* form = new QFormLayout(box);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    column_->addWidget(box);
    return form;
}

// Most callers ignore the returned label; GeneralSettings keeps one so that it can change the
// presence hint later.
QLabel* SettingsForm::caption(QFormLayout* section, const std::string& text) {
    auto* label = makeLabel(text, ViewFonts::style(St::caption), NamedColor::secondary);
    label->setWordWrap(true);
    section->addRow(label);
    return label;
}

void SettingsForm::place(QWidget* widget) {
    column_->addWidget(widget);
}

// The stretch absorbs the height the sections do not need, so they stay packed at the top of a
// tall window.
void SettingsForm::finish() {
    column_->addStretch(1);
}

// General ---------------------------------------------------------------------------------------------------

GeneralSettings::GeneralSettings(const SettingsEnvironment& env, QWidget* parent)
    : SettingsForm(parent), env_(env) {
    Defaults& defaults = env_.defaults;

    auto* measuring = section("Measuring");
    interval_ = new QComboBox;
    for (const auto& [label, seconds] : GeneralPane::refreshChoices())
        interval_->addItem(QString::fromStdString(label));
    // An interval that is none of the choices (from an imported file) selects nothing and stays in force.
    const auto current = GeneralPane::refreshChoice(env_.sampling.interval());
    interval_->setCurrentIndex(current ? static_cast<int>(*current) : -1);
    connect(interval_, &QComboBox::activated, this,
            [this](int index) { chooseInterval(static_cast<std::size_t>(index)); });
    measuring->addRow(QStringLiteral("Refresh every"), interval_);
    caption(measuring, std::string(GeneralPane::refreshCaption));

    auto* startup = section("Startup");
    login_ = new QCheckBox(QStringLiteral("Open at login"));
    login_->setChecked(env_.loginItem.opensAtLogin());
    // The signal clicked is not emitted by setChecked, so the correction in setOpenAtLogin cannot
    // start another attempt.
    connect(login_, &QCheckBox::clicked, this, &GeneralSettings::setOpenAtLogin);
    startup->addRow(login_);
    auto* openWindow = new QCheckBox(QStringLiteral("Open the window at launch"));
    openWindow->setChecked(SettingsCatalogue::flag(defaults, GeneralPane::openWindowAtLaunchKey));
    connect(openWindow, &QCheckBox::toggled, this,
            [this](bool on) { env_.defaults.setBool(GeneralPane::openWindowAtLaunchKey, on); });
    startup->addRow(openWindow);
    presence_ = new QComboBox;
    // Each item carries the presence's stored text as its data. Lookups and writes go by that
    // text, so neither the order nor the titles of the items matter to the stored setting.
    for (const auto p : allAppPresences) presence_->addItem(QString::fromStdString(title(p)), q(toString(p)));
    const AppPresence stored = Presence::current(defaults);
    presence_->setCurrentIndex(presence_->findData(q(toString(stored))));
    // A text that names no presence is ignored. Otherwise setPresence does all the work, including
    // the hint below the picker.
    connect(presence_, &QComboBox::activated, this, [this](int index) {
        if (const auto p = appPresenceFromString(presence_->itemData(index).toString().toStdString()))
            setPresence(*p);
    });
    startup->addRow(QStringLiteral("Show Korvista in"), presence_);
    presenceHint_ = caption(startup, GeneralPane::presenceHint(stored));

    // HelperSection holds the client and the monitor by reference, so both must live longer than
    // this pane.
    place(new HelperSection(env_.helper, env_.monitor, this));
    // The factory may give no widget, in which case the backup group follows the helper section
    // directly.
    if (QWidget* checkUp = env_.places.create(SettingsPlaces::checkUpSection, this)) place(checkUp);

    auto* backup = section("Backup");
    auto* buttons = new QWidget;
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    auto* exportButton = new QPushButton(QStringLiteral("Export Settings\u2026"));
    importButton_ = new QPushButton(QStringLiteral("Import Settings\u2026"));
    row->addWidget(exportButton);
    row->addWidget(importButton_);
    row->addStretch(1);
    backup->addRow(buttons);
    caption(backup, std::string(GeneralPane::backupCaption));
    connect(exportButton, &QPushButton::clicked, this, [this] {
        const QString file =
            QFileDialog::getSaveFileName(this, QStringLiteral("Export Settings"),
                                         QDir::home().filePath(q(SettingsBackup::suggestedFileName)),
                                         QStringLiteral("Property lists (*.plist)"));
        // An empty name means the dialog was cancelled. The result is dropped because
        // exportSettings has already shown a failure to the user.
        if (!file.isEmpty()) (void)exportSettings(file.toStdString());
    });
    connect(importButton_, &QPushButton::clicked, this, [this] {
        const QString file =
            QFileDialog::getOpenFileName(this, QStringLiteral("Import Settings"), QDir::homePath(),
                                         QStringLiteral("Property lists (*.plist)"));
        if (file.isEmpty()) return;
        // This question is asked only once the file has been read successfully, which is why it
        // can state details of its contents. It blocks in a nested event loop until the user
        // answers.
        importSettings(file.toStdString(), [this](const std::string& message, const std::string& detail) {
            QMessageBox box(QMessageBox::Question, QStringLiteral("Korvista"),
                            QString::fromStdString(message), QMessageBox::NoButton, this);
            // The message is derived from the file's path, so it is shown as plain text; otherwise
            // Qt might take characters in a name for markup.
            box.setTextFormat(Qt::PlainText);
            box.setInformativeText(QString::fromStdString(detail));
            QPushButton* replace = box.addButton(q(SettingsTransfer::replaceButton), QMessageBox::AcceptRole);
            box.addButton(QMessageBox::Cancel);
            box.setDefaultButton(replace);
            box.exec();
            // Escape counts as the Cancel button, so only an explicit choice of the replace button
            // gives true.
            return box.clickedButton() == replace;
        });
    });

    auto* look = section("Look");
    accent_ = new QComboBox;
    const ViewPalette& palette = ViewPalette::current();
    for (const auto& [choice, raw] : kAccentChoiceNames) {
        const auto c = color(choice);
        // A choice without a colour of its own gets the widget's highlight colour as its swatch.
        // The method is called through this because the local variable palette hides it.
        accent_->addItem(swatch(c ? palette.named(*c) : this->palette().color(QPalette::Highlight)),
                         QString::fromStdString(title(choice)), q(raw));
    }
    // A stored text that is no choice selects nothing; the windows keep the desktop's accent.
    accent_->setCurrentIndex(
        accent_->findData(QString::fromStdString(SettingsCatalogue::string(defaults, accentColorKey))));
    // The value is stored before the signal goes out, so a receiver that reads the setting finds
    // the new one.
    connect(accent_, &QComboBox::activated, this, [this](int index) {
        env_.defaults.setString(accentColorKey, accent_->itemData(index).toString().toStdString());
        emit env_.appSignals.panelSettingsChanged();
    });
    look->addRow(QStringLiteral("Accent color"), accent_);
    finish();
}

// Sets the picker as well, so it stays right when the call does not come from it; setCurrentIndex
// does not emit activated, so this does not loop. An index past the end is ignored, and so is -1,
// which the picker's cast turns into a huge number.
void GeneralSettings::chooseInterval(std::size_t choice) {
    const auto& choices = GeneralPane::refreshChoices();
    if (choice >= choices.size()) return;
    interval_->setCurrentIndex(static_cast<int>(choice));
    env_.sampling.setInterval(choices[choice].second);
}

void GeneralSettings::setOpenAtLogin(bool on) {
    // A failure shows nothing: the switch shows the entry as it is then.
    const bool enabled = env_.loginItem.setOpensAtLogin(on);
    // The box is corrected silently. If the user switches it on and the service answers false, it
    // goes back to unchecked without sending a signal.
    const QSignalBlocker block(login_);
    login_->setChecked(enabled);
}

// Brings the picker, the stored value and the hint in line first and applies the presence last, so
// whatever reacts to it finds the setting already written.
void GeneralSettings::setPresence(AppPresence presence) {
    presence_->setCurrentIndex(presence_->findData(q(toString(presence))));
    env_.defaults.setString(Presence::key, std::string(toString(presence)));
    presenceHint_->setText(QString::fromStdString(GeneralPane::presenceHint(presence)));
    applyPresence(env_.appSignals, presence);
}

// The box opens without blocking the caller, so it cannot live on the stack; it deletes itself
// when closed, or goes with the pane as its child.
void GeneralSettings::showFailure(const std::string& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Korvista"),
                                QString::fromStdString(text), QMessageBox::Ok, this);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// Gives no value on success, otherwise the same text that the user is shown, with the prefix
// already added.
std::optional<std::string> GeneralSettings::exportSettings(const std::string& file) {
    auto failure = SettingsTransfer::exportTo(env_.defaults, file, Clock::system().now());
    if (failure) {
        *failure = "The settings could not be exported: " + *failure;
        showFailure(*failure);
    }
    return failure;
}

// Reads in the background, returns to the GUI thread, then lets importRead ask and replace. The
// callback finished receives no value both after a success and after the user declines, so it
// cannot tell the two apart. It is not called when the pane has gone in the meantime or the queue
// refuses the work.
void GeneralSettings::importSettings(const std::string& file, Confirm confirm, Finished finished) {
    // A file may take a while to read (up to the size limit), so the window stays responsive meanwhile; the
    // button waits for the answer.
    importButton_->setEnabled(false);
    // The pane may be closed while the file is being read. The worker merely carries this pointer
    // along; it is tested and used on the GUI thread, where the pane is also destroyed.
    QPointer<GeneralSettings> self(this);
    auto work = [self, file, confirm = std::move(confirm), finished = std::move(finished)]() mutable {
        // The result is shared so that handing it to the queued call copies a pointer and not all
        // the entries.
        auto read = std::make_shared<const std::variant<SettingsBackup::Entries, std::string>>(
            SettingsTransfer::read(file));
        // The call is posted to the application object, not to the pane, because the pane could be
        // deleted while the worker is posting. Being queued, it runs in the application object's
        // thread, where widgets may be touched.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, file, confirm = std::move(confirm), finished = std::move(finished), read]() mutable {
                if (!self) return;
                self->importButton_->setEnabled(true);
                auto failure = self->importRead(file, *read, confirm);
                if (finished) finished(std::move(failure));
            },
            Qt::QueuedConnection);
    };
    // If the queue does not accept the work, the answer that would enable the button never comes,
    // so it is enabled here.
    if (!env_.background.async(std::move(work))) importButton_->setEnabled(true);  // quitting
}

// Runs on the GUI thread with the outcome of the read. A failed read is shown and returned; a
// refusal changes nothing and returns no value. Only after a yes are the settings replaced, saved
// and the application restarted, in that order. The confirm function is called without a test, so
// it must not be empty.
std::optional<std::string> GeneralSettings::importRead(
    const std::string& file, const std::variant<SettingsBackup::Entries, std::string>& read,
    const Confirm& confirm) {
    if (auto* failure = std::get_if<std::string>(&read)) {
        showFailure(*failure);
        return *failure;
    }
    const auto& entries = std::get<SettingsBackup::Entries>(read);
    if (!confirm(SettingsTransfer::confirmationMessage(file),
                 SettingsTransfer::confirmationDetail(entries.size())))
        return std::nullopt;
    // The replacement is not undone when the save below fails; a failure only prevents the
    // restart.
    SettingsBackup::replace(env_.defaults, entries);
    // The new instance reads the file: without it on disk there is nothing to restart into.
    if (env_.saveSettings && !env_.saveSettings()) {
        const std::string failure =
            "The imported settings could not be saved, so Korvista does not restart. Check that the settings "
            "folder can be written.";
        showFailure(failure);
        return failure;
    }
    // Both hooks are optional: without saveSettings the step counts as done, and without restart
    // the imported values simply remain in the Defaults object.
    if (env_.restart) env_.restart();
    return std::nullopt;
}

// Window ----------------------------------------------------------------------------------------------------

WindowSettings::WindowSettings(Defaults& defaults, std::function<void()> changed, QWidget* parent)
    : SettingsForm(parent), defaults_(defaults), changed_(std::move(changed)) {
    // Ties a combo box to one stored key: the label is shown and the raw text is stored. A stored
    // text that matches no option leaves the box without a selection. The handler copies box and
    // key because it runs long after this helper has returned.
    auto picker = [this](std::string key, const std::vector<std::pair<std::string, std::string>>& options) {
        auto* box = new QComboBox;
        for (const auto& [label, raw] : options)
            box->addItem(QString::fromStdString(label), QString::fromStdString(raw));
        box->setCurrentIndex(
            box->findData(QString::fromStdString(SettingsCatalogue::string(defaults_, key))));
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
    // The first entry is not a page but the choice to reopen the last one; the pages follow in
    // their own order.
    std::vector<std::pair<std::string, std::string>> pages{{std::string(WindowPane::lastPageLabel), ""}};
    for (const auto& page : SidebarItem::pages()) pages.emplace_back(page.title, page.key);
    auto* start = picker(std::string(SidebarPages::startPageKey), pages);
    // The separator becomes item 1 and pushes the pages down, so the first page moves from index 1
    // to 2. The selection is looked up again by its data afterwards. The handler reads the data at
    // the chosen index too, so the shift does not affect what is stored.
    start->insertSeparator(1);
    start->setCurrentIndex(start->findData(
        QString::fromStdString(SettingsCatalogue::string(defaults_, SidebarPages::startPageKey))));
    behavior->addRow(QStringLiteral("When the window opens"), start);
    auto* minutes = new QComboBox;
    for (const auto m : WindowPane::chartMinuteChoices())
        minutes->addItem(QString::fromStdString(Format::counted(m, "minute", "minutes")),
                         QVariant::fromValue<qlonglong>(m));
    // The items hold their minutes as qlonglong, and the stored number is converted to the same
    // type so that findData compares like with like. A number that is not offered selects nothing.
    minutes->setCurrentIndex(minutes->findData(
        QVariant::fromValue<qlonglong>(SettingsCatalogue::integer(defaults_, "chartMinutes"))));
    connect(minutes, &QComboBox::activated, this, [this, minutes](int index) {
        defaults_.setInt("chartMinutes", minutes->itemData(index).toLongLong());
        if (changed_) changed_();
    });
    behavior->addRow(QStringLiteral("Charts show the last"), minutes);
    caption(behavior, std::string(WindowPane::behaviorFooter));

    auto* sidebar = section("Sidebar");
    // One stored text covers all the pages: isShown derives each box from it, and setPageShown
    // later changes a single key in it.
    const std::string hidden = SettingsCatalogue::string(defaults_, SidebarPages::hiddenPagesKey);
    for (const auto& [key, title] : SidebarItem::customizable()) {
        auto* box = new QCheckBox(QString::fromStdString(title));
        box->setChecked(ListSetting::isShown(hidden, key));
        // The init-capture copies key, which is a structured binding of the loop, so the handler
        // keeps its own text after the loop has ended.
        connect(box, &QCheckBox::toggled, this, [this, key = key](bool on) { setPageShown(key, on); });
        sidebar->addRow(box);
    }

    auto* cards = section("Overview cards (drag to reorder)");
    cards_ = new QListWidget;
    cards_->setMinimumHeight(230);
    cards_->setDragDropMode(QAbstractItemView::InternalMove);
    cards_->setDefaultDropAction(Qt::MoveAction);
    // Qt counts the destination in the order before the move: dragging the first of four cards
    // between the third and the fourth reports first 0, last 0 and destination 3. Both values are
    // passed on in that old numbering, which fits the order still in the settings.
    connect(cards_->model(), &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex&, int first, int last, const QModelIndex&, int destination) {
                // Only plain numbers are carried into the delayed call. Rebuilding deletes the
                // items, which must not happen while the model is still reporting their move.
                std::set<std::size_t> offsets;
                // The last row is inclusive, so first 1 and last 2 give the set 1, 2.
                for (int i = first; i <= last; ++i) offsets.insert(static_cast<std::size_t>(i));
                // The list has moved its rows itself; they are rebuilt from the stored order afterwards.
                QTimer::singleShot(0, this, [this, offsets, destination] {
                    moveCards(offsets, static_cast<std::size_t>(destination));
                });
            });
    // The card is identified by the text stored in the item, so the handler depends on neither its
    // row nor its title.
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

// Discards all items and creates new ones from the stored order and hidden list, so a pointer to
// an item does not survive this call.
void WindowSettings::rebuildCards() {
    // The items are created inside the list, so setting their check state would otherwise arrive
    // as itemChanged and be stored through setCardShown as if the user had clicked.
    const QSignalBlocker block(cards_->model());
    cards_->clear();
    const std::string order = SettingsCatalogue::string(defaults_, OverviewRules::orderKey);
    const std::string hidden = SettingsCatalogue::string(defaults_, OverviewRules::hiddenKey);
    for (const auto card : OverviewRules::ordered(order)) {
        auto* item = new QListWidgetItem(QString::fromStdString(OverviewRules::title(card)), cards_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsDragEnabled);
        item->setCheckState(ListSetting::isShown(hidden, toString(card)) ? Qt::Checked : Qt::Unchecked);
        // This is the text that the itemChanged handler passes to setCardShown, and the same one
        // that isShown was asked about.
        item->setData(Qt::UserRole, q(toString(card)));
    }
}

// Reads the stored text afresh instead of using the copy from the constructor, so that one change
// builds on the one before.
void WindowSettings::setPageShown(const std::string& key, bool shown) {
    defaults_.setString(
        SidebarPages::hiddenPagesKey,
        ListSetting::toggled(SettingsCatalogue::string(defaults_, SidebarPages::hiddenPagesKey), key, shown));
    if (changed_) changed_();
}

// Needs no rebuild, because the item's check box already shows the new state when this is called.
void WindowSettings::setCardShown(const std::string& card, bool shown) {
    defaults_.setString(
        OverviewRules::hiddenKey,
        ListSetting::toggled(SettingsCatalogue::string(defaults_, OverviewRules::hiddenKey), card, shown));
    if (changed_) changed_();
}

// The offsets and the destination both refer to the order before the move. The new order must be
// stored before rebuildCards runs, since that reads it back from the settings.
void WindowSettings::moveCards(const std::set<std::size_t>& offsets, std::size_t destination) {
    defaults_.setString(OverviewRules::orderKey,
                        ListSetting::movedCards(SettingsCatalogue::string(defaults_, OverviewRules::orderKey),
                                                offsets, destination));
    rebuildCards();
    if (changed_) changed_();
}

// Stores the default order explicitly and leaves the hidden list alone, so hidden cards stay
// hidden after a reset.
void WindowSettings::resetOrder() {
    defaults_.setString(OverviewRules::orderKey, OverviewRules::defaultOrder());
    rebuildCards();
    if (changed_) changed_();
}

// Units -----------------------------------------------------------------------------------------------------

UnitsSettings::UnitsSettings(Defaults& defaults, QWidget* parent) : SettingsForm(parent) {
    auto* form = section("");
    temperature_ = new QComboBox;
    temperature_->addItem(QStringLiteral("Celsius (\u00b0C)"), QStringLiteral("celsius"));
    temperature_->addItem(QStringLiteral("Fahrenheit (\u00b0F)"), QStringLiteral("fahrenheit"));
    temperature_->setCurrentIndex(temperature_->findData(
        QString::fromStdString(SettingsCatalogue::string(defaults, "temperatureUnit"))));
    // The new unit is stored first because applyUnitPreferences is handed the same Defaults
    // object. It takes the place of the change callback that other panes receive, and defaults
    // must outlive this pane.
    connect(temperature_, &QComboBox::activated, this, [this, &defaults](int index) {
        defaults.setString("temperatureUnit", temperature_->itemData(index).toString().toStdString());
        AppLaunch::applyUnitPreferences(defaults);
    });
    form->addRow(QStringLiteral("Temperature"), temperature_);
    network_ = new QComboBox;
    network_->addItem(QStringLiteral("Bytes (MB/s)"), false);
    network_->addItem(QStringLiteral("Bits (Mbit/s), like internet plans"), true);
    // The selection relies on the order of the two items above: false is index 0 and true is index
    // 1. Without a stored value it falls back to false and shows bytes.
    network_->setCurrentIndex(defaults.getBool("networkInBits", false) ? 1 : 0);
    connect(network_, &QComboBox::activated, this, [this, &defaults](int index) {
        defaults.setBool("networkInBits", network_->itemData(index).toBool());
        AppLaunch::applyUnitPreferences(defaults);
    });
    form->addRow(QStringLiteral("Network speed"), network_);
    finish();
}

// Performance -----------------------------------------------------------------------------------------------

PerformanceSettings::PerformanceSettings(Defaults& defaults, std::function<void()> changed, QWidget* parent)
    : SettingsForm(parent) {
    auto* top = section("");
    interval_ = new QComboBox;
    for (const auto& [label, seconds] : PerformancePane::intervalChoices())
        interval_->addItem(QString::fromStdString(label), seconds);
    // A stored period that is none of the choices stays in force; the picker shows no choice for it.
    interval_->setCurrentIndex(
        interval_->findData(SettingsCatalogue::real(defaults, Performance::backgroundIntervalKey)));
    // The seconds travel as the item's data and are written back as they are, so the label's
    // wording is never parsed.
    connect(interval_, &QComboBox::activated, this, [this, &defaults, changed](int index) {
        defaults.setDouble(Performance::backgroundIntervalKey, interval_->itemData(index).toDouble());
        if (changed) changed();
    });
    top->addRow(QStringLiteral("With no window open, measure every"), interval_);
    caption(top, std::string(PerformancePane::intervalCaption));

    // Captures everything by reference, which works because it is called only within this
    // constructor. The handlers created inside it live longer, so they name what they copy.
    auto rows = [&](const std::string& header, const std::vector<PerformancePane::Row>& list) {
        auto* form = section(header);
        for (const auto& row : list) {
            auto* line = new QWidget;
            auto* layout = new QHBoxLayout(line);
            layout->setContentsMargins(0, 2, 0, 2);
            auto* box = new QCheckBox;
            box->setChecked(SettingsCatalogue::flag(defaults, row.key));
            // Top alignment keeps the check box level with the title when the explanation wraps
            // over several lines.
            layout->addWidget(box, 0, Qt::AlignTop);
            auto* text = new QVBoxLayout;
            text->setSpacing(2);
            auto* titleRow = new QHBoxLayout;
            titleRow->setSpacing(6);
            titleRow->addWidget(makeLabel(row.title, ViewFonts::style(St::body)));
            const auto badge = PerformancePane::badge(row.cost);
            titleRow->addWidget(new CapsuleTag(
                badge.text, badge.color, ViewFonts::style(St::caption2, AppFont::Weight::semibold), 5, 1));
            titleRow->addStretch(1);
            text->addLayout(titleRow);
            auto* explanation =
                makeLabel(row.explanation, ViewFonts::style(St::caption), NamedColor::secondary);
            explanation->setWordWrap(true);
            text->addWidget(explanation);
            layout->addLayout(text, 1);
            form->addRow(line);
            // This list and switches_ grow together, so the same index in both means the same row.
            badges_.push_back(badge.text);
            switches_.emplace_back(row.key, box);
            // The new value is stored before changed is called, so the callback can read it from
            // the settings.
            connect(box, &QCheckBox::toggled, this, [&defaults, key = row.key, changed](bool on) {
                defaults.setBool(key, on);
                if (changed) changed();
            });
        }
    };
    rows("Measurements", PerformancePane::measurements());
    rows("Background features", PerformancePane::backgroundFeatures());
    finish();
}

// The comparison is exact, and a key without a row gives null, so callers must check before using
// the box.
QCheckBox* PerformanceSettings::switchFor(const std::string& key) const {
    for (const auto& [k, box] : switches_)
        if (k == key) return box;
    return nullptr;
}

// Updates ---------------------------------------------------------------------------------------------------

UpdatesSettings::UpdatesSettings(Updates& updates, QWidget* parent) : SettingsForm(parent) {
    auto* form = section("Updates");
    automatic_ = new QCheckBox(q(UpdatesPane::switchTitle));
    // The switch is only displayed: it is off, disabled and connected to nothing, so no setting is
    // read or written for it.
    automatic_->setChecked(false);
    automatic_->setEnabled(false);
    form->addRow(automatic_);
    check_ = new QPushButton(QStringLiteral("Check for Updates\u2026"));
    // This is asked once, while the pane is being built; a later change of the answer does not
    // reach the button.
    check_->setEnabled(updates.canCheck());
    // The handler keeps a reference to updates, so that object must outlive the pane.
    connect(check_, &QPushButton::clicked, this, [&updates] { updates.checkForUpdates(); });
    // The wrapping row with its stretch keeps the button at its natural width at the leading edge.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(check_);
    layout->addStretch(1);
    form->addRow(row);
    caption(form, Updates::message().toStdString());
    auto* privacy = section("Privacy");
    auto* text =
        makeLabel(std::string(UpdatesPane::privacy), ViewFonts::style(St::callout), NamedColor::secondary);
    text->setWordWrap(true);
    privacy->addRow(text);
    finish();
}

}  // namespace korvista
