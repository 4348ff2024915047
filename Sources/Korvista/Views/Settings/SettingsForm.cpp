/*
 * Lays out a settings pane as one vertical column that subclasses fill from top to bottom. They
 * call section for a titled group, add rows and captions to the form it returns, and may put
 * foreign widgets between groups with place. Widgets appear in the order of the calls, and finish
 * comes last because its stretch takes the spare height.
 */
#include "Korvista/Views/Settings/SettingsForm.hpp"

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

SettingsForm::SettingsForm(QWidget* parent) : QWidget(parent) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(20, 16, 20, 16);
    column_->setSpacing(14);
}

// The group box is a child of the pane and the form belongs to the box, so callers use the
// returned pointer but must not delete it.
QFormLayout* SettingsForm::section(const std::string& header) {
    auto* box = new QGroupBox(QString::fromStdString(header), this);
    auto* form = new QFormLayout(box);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    column_->addWidget(box);
    return form;
}

// Inside this function the parameter hides the method section. A row added without a label spans
// both columns, so the caption gets the full width of the group.
QLabel* SettingsForm::caption(QFormLayout* section, const std::string& text) {
    auto* label = makeLabel(text, ViewFonts::style(St::caption), NamedColor::secondary);
    label->setWordWrap(true);
    section->addRow(label);
    return label;
}

void SettingsForm::place(QWidget* widget) {
    column_->addWidget(widget);
}

void SettingsForm::finish() {
    column_->addStretch(1);
}

}  // namespace korvista
