/*
 * Fills a form with two combo boxes whose item data holds the value to store, so the visible
 * labels can change without touching the settings. A choice is written to the defaults first and
 * then applied through AppLaunch::applyUnitPreferences(), which is given those same defaults. The
 * defaults are captured by reference and must outlive the pane.
 */
#include "Korvista/Views/Settings/UnitsSettings.hpp"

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
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Settings/Performance.hpp"
#include "KorvistaCore/Settings/SettingsCatalogue.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"

namespace korvista {

UnitsSettings::UnitsSettings(Defaults& defaults, QWidget* parent) : SettingsForm(parent) {
    auto* form = section("");
    temperature_ = new QComboBox;
    temperature_->addItem(QStringLiteral("Celsius (\u00b0C)"), QStringLiteral("celsius"));
    temperature_->addItem(QStringLiteral("Fahrenheit (\u00b0F)"), QStringLiteral("fahrenheit"));
    // Selects by stored value rather than by position; a value that matches neither item gives -1
    // from findData() and leaves the box with nothing selected.
    temperature_->setCurrentIndex(temperature_->findData(
        QString::fromStdString(SettingsCatalogue::string(defaults, "temperatureUnit"))));
    // activated reports choices made by the user, so the setCurrentIndex() above writes nothing
    // back.
    connect(temperature_, &QComboBox::activated, this, [this, &defaults](int index) {
        defaults.setString("temperatureUnit", temperature_->itemData(index).toString().toStdString());
        AppLaunch::applyUnitPreferences(defaults);
    });
    form->addRow(QStringLiteral("Temperature"), temperature_);
    network_ = new QComboBox;
    network_->addItem(QStringLiteral("Bytes (MB/s)"), false);
    network_->addItem(QStringLiteral("Bits (Mbit/s), like internet plans"), true);
    // Relies on the order of the two addItem() calls: false is row 0 and true is row 1. With
    // nothing stored, the fallback false selects bytes.
    network_->setCurrentIndex(defaults.getBool("networkInBits", false) ? 1 : 0);
    connect(network_, &QComboBox::activated, this, [this, &defaults](int index) {
        // For the second row itemData() gives true, so networkInBits is stored as a bool.
        defaults.setBool("networkInBits", network_->itemData(index).toBool());
        AppLaunch::applyUnitPreferences(defaults);
    });
    form->addRow(QStringLiteral("Network speed"), network_);
    finish();
}

}  // namespace korvista
