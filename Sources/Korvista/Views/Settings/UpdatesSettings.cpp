/*
 * Lays out two sections: one with a fixed switch, a check button and a caption, the other with a
 * wrapped privacy text. The button is the one live control; it calls straight into the Updates
 * object, which the pane captures by reference and so must not outlive.
 */
#include "Korvista/Views/Settings/UpdatesSettings.hpp"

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

using St = AppFont::Style;
using SettingsWidgets::q;

}  // namespace

UpdatesSettings::UpdatesSettings(Updates& updates, QWidget* parent) : SettingsForm(parent) {
    auto* form = section("Updates");
    automatic_ = new QCheckBox(q(UpdatesPane::switchTitle));
    // The switch has no handler and reads no setting; its state is fixed here, and disabling it
    // keeps the user from changing it.
    automatic_->setChecked(false);
    automatic_->setEnabled(false);
    form->addRow(automatic_);
    check_ = new QPushButton(QStringLiteral("Check for Updates\u2026"));
    // Asked once, while the pane is built.
    check_->setEnabled(updates.canCheck());
    connect(check_, &QPushButton::clicked, this, [&updates] { updates.checkForUpdates(); });
    // The button sits in a row widget of its own: the trailing stretch takes the spare width, so
    // the button keeps its natural size at the leading edge, and the zero margins add no indent.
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
    // Without wrapping, a line of the text would demand its full width from the pane.
    text->setWordWrap(true);
    privacy->addRow(text);
    finish();
}

}  // namespace korvista
