/*
 * Builds a pane that edits the measuring period used while no window is open and a list of on/off
 * settings, each with a cost badge and an explanation. The constructor loads the stored values
 * into the controls; from then on a control writes its own key to the Defaults object and
 * afterwards calls the change callback. Switches and explanations are remembered by key, which
 * lets setSensors reword explanations in place without rebuilding rows or touching a switch.
 */
#include "Korvista/Views/Settings/PerformanceSettings.hpp"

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

namespace {

using St = AppFont::Style;

}  // namespace

PerformanceSettings::PerformanceSettings(Defaults& defaults, std::function<void()> changed,
                                         std::optional<std::size_t> sensors, QWidget* parent)
    : SettingsForm(parent) {
    auto* top = section("");
    interval_ = new QComboBox;
    for (const auto& [label, seconds] : PerformancePane::intervalChoices())
        interval_->addItem(QString::fromStdString(label), seconds);
    // A stored period that is none of the choices stays in force; the picker shows no choice for it.
    interval_->setCurrentIndex(
        interval_->findData(SettingsCatalogue::real(defaults, Performance::backgroundIntervalKey)));
    // The signal activated comes only from a choice the user makes, so setting the index above
    // neither writes the setting nor reports a change. The handler holds defaults by reference, so
    // that object must outlive the pane; changed is copied and may be empty.
    connect(interval_, &QComboBox::activated, this, [this, &defaults, changed](int index) {
        defaults.setDouble(Performance::backgroundIntervalKey, interval_->itemData(index).toDouble());
        if (changed) changed();
    });
    top->addRow(QStringLiteral("With no window open, measure every"), interval_);
    caption(top, std::string(PerformancePane::intervalCaption));

    auto rows = [&](const std::string& header, const std::vector<PerformancePane::Row>& list) {
        auto* form = section(header);
        for (const auto& row : list) {
            auto* line = new QWidget;
            auto* layout = new QHBoxLayout(line);
            layout->setContentsMargins(0, 2, 0, 2);
            auto* box = new QCheckBox;
            // The state is set before toggled is connected, so loading a stored value does not
            // write it back or call changed.
            box->setChecked(SettingsCatalogue::flag(defaults, row.key));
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
            // The label is filed under its setting's key because setSensors matches by key, not by
            // position.
            explanations_.emplace_back(row.key, explanation);
            layout->addLayout(text, 1);
            form->addRow(line);
            badges_.push_back(badge.text);
            switches_.emplace_back(row.key, box);
            // Unlike clicked, toggled also fires when code calls setChecked, so a switch flipped
            // by a test is stored like one flipped by hand. The key is copied because the handler
            // runs long after the loop's row reference has ended.
            connect(box, &QCheckBox::toggled, this, [&defaults, key = row.key, changed](bool on) {
                defaults.setBool(key, on);
                if (changed) changed();
            });
        }
    };
    rows("Measurements", PerformancePane::measurements(sensors));
    rows("Background features", PerformancePane::backgroundFeatures());
    finish();
}

// Asks for the measurement rows again with the new count and rewrites just the explanations whose
// text differs. A row whose key has no label here is skipped, so a call can change wording but
// never adds or removes rows.
void PerformanceSettings::setSensors(std::optional<std::size_t> sensors) {
    for (const auto& row : PerformancePane::measurements(sensors))
        for (const auto& [key, label] : explanations_)
            if (key == row.key && label->text().toStdString() != row.explanation)
                setPlainText(label, row.explanation);
}

std::string PerformanceSettings::explanationForTests(const std::string& key) const {
    for (const auto& [k, label] : explanations_)
        if (k == key) return label->text().toStdString();
    return {};
}

// Gives null for a key that has no switch. The box belongs to the pane, so the caller must not
// delete it.
QCheckBox* PerformanceSettings::switchForForTests(const std::string& key) const {
    for (const auto& [k, box] : switches_)
        if (k == key) return box;
    return nullptr;
}

}  // namespace korvista
