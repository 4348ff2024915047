/*
 * Builds a window whose row of checkable tool buttons switches a stack of pages, and fills a page
 * when its pane is first asked for. One index, the pane's position in Rules::panes, serves as
 * button id, stack index and slot in pages_ and built_. A click goes through selectTab(), which
 * shows the pane and then stores its tag; syncTab() goes the other way, from the stored tag to the
 * pane, and open() runs it before bringing the window up. Both meet in showPane(), which calls
 * build() and, for a new pane, makePane().
 */
#include "Korvista/Views/Settings/SettingsView.hpp"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "Korvista/App/AppSignals.hpp"
#include "Korvista/App/MainThread.hpp"
#include "Korvista/App/MonitorReader.hpp"
#include "Korvista/App/SamplingControl.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Settings/GeneralSettings.hpp"
#include "Korvista/Views/Settings/PerformanceSettings.hpp"
#include "Korvista/Views/Settings/SettingsPlaces.hpp"
#include "Korvista/Views/Settings/UnitsSettings.hpp"
#include "Korvista/Views/Settings/UpdatesSettings.hpp"
#include "Korvista/Views/Settings/WindowSettings.hpp"
#include "Korvista/Views/Window/WindowPlacement.hpp"
#include "KorvistaCore/Util/Defaults.hpp"

namespace korvista {

namespace Rules = SettingsWindowRules;

namespace {

// A pane whose content another part of the application has not provided yet: its title alone.
QWidget* titledPage(std::string_view label, QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 20, 20, 20);
    column->addWidget(
        makeLabel(std::string(label), ViewFonts::style(AppFont::Style::title2, AppFont::Weight::semibold),
                  NamedColor::secondary, page),
        0, Qt::AlignHCenter | Qt::AlignTop);
    column->addStretch(1);
    return page;
}

}  // namespace

// Returns the pane without a parent, since build() hands it to a scroll area that takes ownership.
// Tags with no branch here fall through to the registered places, and a null result from there is
// left for build() to replace.
QWidget* SettingsView::makePane(std::string_view tag) {
    Defaults& defaults = env_.defaults;
    AppSignals& appSignals = env_.appSignals;
    if (tag == "general") return new GeneralSettings(env_);
    if (tag == "window")
        return new WindowSettings(defaults, [&appSignals] { emit appSignals.mainWindowSettingsChanged(); });
    if (tag == "units") return new UnitsSettings(defaults);
    if (tag == "performance") {
        // The sensors row says how many there are whichever page opened the window: the count is asked for
        // here when no page has read the list.
        SamplingControl& sampling = env_.sampling;
        // The count known so far goes in through the constructor; later changes arrive through the
        // signal below.
        auto* pane = new PerformanceSettings(
            defaults, [&appSignals] { emit appSignals.performanceChanged(); }, sampling.sensorCount());
        // The pane is the connection's context object, so the link ends with the pane and the
        // lambda can't run on a deleted one. It is made before countSensors() so that a count
        // announced during that call is not missed.
        connect(&sampling, &SamplingControl::sensorCountChanged, pane,
                [pane, &sampling] { pane->setSensors(sampling.sensorCount()); });
        sampling.countSensors();
        return pane;
    }
    if (tag == "updates") return new UpdatesSettings(env_.updates);
    return env_.places.create(tag, nullptr);
}

SettingsView::SettingsView(SettingsEnvironment env, QWidget* parent) : QWidget(parent), env_(std::move(env)) {
    setWindowTitle(
        QString::fromUtf8(Rules::windowTitle.data(), static_cast<qsizetype>(Rules::windowTitle.size())));
    setObjectName(QStringLiteral("settings"));
    setMinimumSize(static_cast<int>(Rules::minimumWidth), static_cast<int>(Rules::minimumHeight));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 6, 0, 0);
    column->setSpacing(0);
    // The panes as a row of symbols with their labels under them, all eight in the narrowest window.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(8, 0, 8, 6);
    row->setSpacing(2);
    row->addStretch(1);
    buttons_ = new QButtonGroup(this);
    buttons_->setExclusive(true);
    stack_ = new QStackedWidget(this);
    const QColor tint = ViewPalette::current().text;
    for (std::size_t i = 0; i < Rules::panes.size(); ++i) {
        const auto& p = Rules::panes[i];
        auto* button = new QToolButton(this);
        button->setText(QString::fromUtf8(p.label.data(), static_cast<qsizetype>(p.label.size())));
        button->setIcon(QIcon(Symbols::pixmap(p.symbol, 22, tint)));
        button->setIconSize(QSize(22, 22));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setMinimumWidth(64);
        // The loop index becomes the button's id, which idClicked later hands to selectTab(). The
        // page added below gets the same stack index, because both start at 0 and grow together.
        buttons_->addButton(button, static_cast<int>(i));
        row->addWidget(button);
        auto* page = new QWidget(stack_);
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        pages_[i] = page;
        stack_->addWidget(page);
    }
    row->addStretch(1);
    column->addLayout(row);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    column->addWidget(line);
    column->addWidget(stack_, 1);
    // Needs the buttons, pages_ and the stack complete, because it builds and shows the stored
    // pane at once.
    syncTab();
    // idClicked comes from clicks, not from setChecked(), so showPane() can check a button without
    // a tag being stored.
    connect(buttons_, &QButtonGroup::idClicked, this, &SettingsView::selectTab);
}

void SettingsView::selectTab(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= Rules::panes.size()) return;
    showPane(static_cast<std::size_t>(index));
    env_.defaults.setString(Rules::tabKey, std::string(Rules::panes[static_cast<std::size_t>(index)].tag));
}

void SettingsView::showPane(std::size_t index) {
    build(index);
    buttons_->button(static_cast<int>(index))->setChecked(true);
    stack_->setCurrentIndex(static_cast<int>(index));
}

QStringList SettingsView::tabLabelsForTests() const {
    QStringList out;
    for (auto* b : buttons_->buttons()) out << b->text();
    return out;
}

QSize SettingsView::sizeHint() const {
    return {static_cast<int>(Rules::idealWidth), static_cast<int>(Rules::idealHeight)};
}

void SettingsView::syncTab() {
    KORVISTA_ASSERT_MAIN_THREAD();
    const std::string tag = env_.defaults.getString(Rules::tabKey, std::string(Rules::defaultTab));
    showPane(Rules::paneIndex(tag));
}

void SettingsView::open() {
    KORVISTA_ASSERT_MAIN_THREAD();
    syncTab();
    // The flag limits sizing and placing here to the first opening; later ones leave the window
    // where the user put it.
    if (!sized_) {
        sized_ = true;
        placeIn(usableScreenArea());
    }
    show();
    // Clears just the minimized bit, so a maximized window stays maximized when it is brought
    // back.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

void SettingsView::placeIn(const QRect& area) {
    placeInside(*this, sizeHint(), area);
}

std::string SettingsView::currentTagForTests() const {
    const int index = stack_->currentIndex();
    return index < 0 ? std::string() : std::string(Rules::panes[static_cast<std::size_t>(index)].tag);
}

// Builds the pane if needed but neither switches to it nor stores its tag; an unknown tag gives
// nullptr.
QWidget* SettingsView::pane(std::string_view tag) {
    for (std::size_t i = 0; i < Rules::panes.size(); ++i)
        if (Rules::panes[i].tag == tag) return build(i);
    return nullptr;
}

QWidget* SettingsView::build(std::size_t index) {
    // A second call returns the same widget, so a pane keeps its state and its signals are
    // connected once.
    if (built_[index] != nullptr) return built_[index];
    const auto& p = Rules::panes[index];
    QWidget* content = makePane(p.tag);
    if (content == nullptr) content = titledPage(p.label, nullptr);
    // Every pane scrolls when the window is smaller than it.
    auto* scroll = new QScrollArea(pages_[index]);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    pages_[index]->layout()->addWidget(scroll);
    // The content is kept, not its scroll area, so that is what pane() hands to its callers.
    built_[index] = content;
    return content;
}

}  // namespace korvista
