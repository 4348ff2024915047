/*
 * Builds the General pane of the settings as a form and carries out what its controls ask. The
 * constructor fills the controls from the stored settings and the services in the environment and
 * connects them. Choices take effect at once and go to the sampling control, the login item or the
 * defaults. Export runs in one call, while import reads the file on the background queue, returns
 * to the main thread, asks first, then replaces, saves and restarts in that order. Failures of
 * both end in showFailure, and the text shown is also returned.
 */
#include "Korvista/Views/Settings/GeneralSettings.hpp"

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

// A filled circle of a colour, the accent picker's swatch.
QIcon swatch(const QColor& color) {
    // The pixmap has 20 by 20 device pixels at a ratio of 2, so the painter works in 10 by 10
    // units and the circle below fills it to the edges. A new pixmap holds undefined pixels, which
    // the transparent fill clears from the corners.
    QPixmap pixmap(20, 20);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(0, 0, 10, 10));
    return QIcon(pixmap);
}

}  // namespace

// The pickers listen to activated and the login box to clicked, which Qt emits for the user's
// input and not for setCurrentIndex or setChecked. The methods below can therefore set their own
// control without being called again.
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
    connect(login_, &QCheckBox::clicked, this, &GeneralSettings::setOpenAtLogin);
    startup->addRow(login_);
    auto* openWindow = new QCheckBox(QStringLiteral("Open the window at launch"));
    openWindow->setChecked(SettingsCatalogue::flag(defaults, GeneralPane::openWindowAtLaunchKey));
    // Connected after setChecked, since toggled also fires for changes made in code and would
    // write the value just read straight back.
    connect(openWindow, &QCheckBox::toggled, this,
            [this](bool on) { env_.defaults.setBool(GeneralPane::openWindowAtLaunchKey, on); });
    startup->addRow(openWindow);
    presence_ = new QComboBox;
    for (const auto p : allAppPresences) presence_->addItem(QString::fromStdString(title(p)), q(toString(p)));
    const AppPresence stored = Presence::current(defaults);
    presence_->setCurrentIndex(presence_->findData(q(toString(stored))));
    connect(presence_, &QComboBox::activated, this, [this](int index) {
        if (const auto p = appPresenceFromString(presence_->itemData(index).toString().toStdString()))
            setPresence(*p);
    });
    startup->addRow(QStringLiteral("Show Korvista in"), presence_);
    presenceHint_ = caption(startup, GeneralPane::presenceHint(stored));

    place(new HelperSection(env_.helper, env_.monitor, this));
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
        // A cancelled dialog gives an empty name. The result is dropped here because
        // exportSettings has already shown a failure.
        if (!file.isEmpty()) (void)exportSettings(file.toStdString());
    });
    connect(importButton_, &QPushButton::clicked, this, [this] {
        const QString file =
            QFileDialog::getOpenFileName(this, QStringLiteral("Import Settings"), QDir::homePath(),
                                         QStringLiteral("Property lists (*.plist)"));
        if (file.isEmpty()) return;
        importSettings(file.toStdString(), [this](const std::string& message, const std::string& detail) {
            QMessageBox box(QMessageBox::Question, QStringLiteral("Korvista"),
                            QString::fromStdString(message), QMessageBox::NoButton, this);
            box.setTextFormat(Qt::PlainText);
            box.setInformativeText(QString::fromStdString(detail));
            QPushButton* replace = box.addButton(q(SettingsTransfer::replaceButton), QMessageBox::AcceptRole);
            box.addButton(QMessageBox::Cancel);
            box.setDefaultButton(replace);
            box.exec();
            // Cancel, Escape and closing the box all count as no.
            return box.clickedButton() == replace;
        });
    });

    auto* look = section("Look");
    accent_ = new QComboBox;
    const ViewPalette& palette = ViewPalette::current();
    for (const auto& [choice, raw] : kAccentChoiceNames) {
        const auto c = color(choice);
        accent_->addItem(swatch(c ? palette.named(*c) : this->palette().color(QPalette::Highlight)),
                         QString::fromStdString(title(choice)), q(raw));
    }
    // A stored text that is no choice selects nothing; the windows keep the desktop's accent.
    accent_->setCurrentIndex(
        accent_->findData(QString::fromStdString(SettingsCatalogue::string(defaults, accentColorKey))));
    connect(accent_, &QComboBox::activated, this, [this](int index) {
        env_.defaults.setString(accentColorKey, accent_->itemData(index).toString().toStdString());
        // Sent after the new text is stored, so a listener that reads the setting on this signal
        // finds the new choice.
        emit env_.appSignals.panelSettingsChanged();
    });
    look->addRow(QStringLiteral("Accent color"), accent_);
    finish();
}

// Sets the picker as well as the sampling control, so a call from code leaves both in step. The
// range check also catches a picker index of -1, which turns into a huge number as std::size_t.
void GeneralSettings::chooseInterval(std::size_t choice) {
    const auto& choices = GeneralPane::refreshChoices();
    if (choice >= choices.size()) return;
    interval_->setCurrentIndex(static_cast<int>(choice));
    env_.sampling.setInterval(choices[choice].second);
}

void GeneralSettings::setOpenAtLogin(bool on) {
    // A failure shows nothing: the switch shows the entry as it is then.
    const bool enabled = env_.loginItem.setOpensAtLogin(on);
    // The returned state may differ from the one asked for: asked for true and answered false, the
    // box goes back to unchecked. The blocker keeps that correction from emitting toggled as if it
    // were a new choice.
    const QSignalBlocker block(login_);
    login_->setChecked(enabled);
}

void GeneralSettings::setPresence(AppPresence presence) {
    presence_->setCurrentIndex(presence_->findData(q(toString(presence))));
    env_.defaults.setString(Presence::key, std::string(toString(presence)));
    presenceHint_->setText(QString::fromStdString(GeneralPane::presenceHint(presence)));
    applyPresence(env_.appSignals, presence);
}

void GeneralSettings::showFailure(const std::string& text) {
    // The box is opened without waiting for an answer, so the callers can go on and return the
    // failure text. It therefore lives on the heap and deletes itself when closed; as its parent,
    // the pane deletes it if the pane goes first.
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Korvista"),
                                QString::fromStdString(text), QMessageBox::Ok, this);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

std::optional<std::string> GeneralSettings::exportSettings(const std::string& file) {
    auto failure = SettingsTransfer::exportTo(env_.defaults, file, Clock::system().now());
    if (failure) {
        *failure = "The settings could not be exported: " + *failure;
        showFailure(*failure);
    }
    return failure;
}

void GeneralSettings::importSettings(const std::string& file, Confirm confirm, Finished finished) {
    // A file may take a while to read (up to the size limit), so the window stays responsive meanwhile; the
    // button waits for the answer.
    importButton_->setEnabled(false);
    // The pane may be closed while the file is read. The guarded pointer turns null then; it is
    // tested only on the main thread, where widgets are destroyed.
    QPointer<GeneralSettings> self(this);
    auto work = [self, file, confirm = std::move(confirm), finished = std::move(finished)]() mutable {
        auto read = std::make_shared<const std::variant<SettingsBackup::Entries, std::string>>(
            SettingsTransfer::read(file));
        // The call is queued to the application object rather than to the pane, because the pane
        // may already be gone when the worker gets here. Queued to that object, it runs on the
        // main thread.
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
    // When the queue does not take the work, the file is not read and finished is not called.
    if (!env_.background.async(std::move(work))) importButton_->setEnabled(true);  // quitting
}

// The second half of the import, on the main thread. An empty result stands for two outcomes, a
// declined question and a finished import; text comes back only for a file that could not be read
// or settings that could not be saved.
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
    // The live defaults change here, before the save; when saving fails they keep the imported
    // entries and only the restart is left out.
    SettingsBackup::replace(env_.defaults, entries);
    // The new instance reads the file: without it on disk there is nothing to restart into.
    if (env_.saveSettings && !env_.saveSettings()) {
        const std::string failure =
            "The imported settings could not be saved, so Korvista does not restart. Check that the settings "
            "folder can be written.";
        showFailure(failure);
        return failure;
    }
    // Both hooks are optional: without saveSettings the import goes straight to the restart, and
    // without restart it ends with the settings replaced.
    if (env_.restart) env_.restart();
    return std::nullopt;
}

}  // namespace korvista
