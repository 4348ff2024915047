// The settings window: its panes, the stored pane, the places other parts fill, and every pane drawn.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTabWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "App/AppFixture.hpp"
#include "Korvista/App/HelperClient.hpp"
#include "Korvista/App/Updates.hpp"
#include "Korvista/MenuBar/MenuBarSettings.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "Korvista/Views/Diagnosis/CheckUpViews.hpp"
#include "Korvista/Views/Settings/GeneralSettings.hpp"
#include "Korvista/Views/Settings/PerformanceSettings.hpp"
#include "Korvista/Views/Settings/SettingsPlaces.hpp"
#include "Korvista/Views/Settings/SettingsView.hpp"
#include "Korvista/Views/Settings/UnitsSettings.hpp"
#include "Korvista/Views/Settings/WindowSettings.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Settings/SettingsBackup.hpp"

using namespace korvista;
using namespace korvista::test;

namespace {

// The rig owns what a settings window needs beyond the application fixture. The window holds
// references and callbacks into the rig, so a window must be destroyed before it; the tests keep
// that order by declaring the rig first.
struct SettingsRig : AppFixture {
    std::unique_ptr<HelperClient> helper;
    Updates updates;
    SettingsPlaces places;
    int restarts = 0;
    // What the save callback answers. Setting it to false makes an import fail at the moment the
    // settings are to be saved, with no damaged disk needed.
    bool saves = true;

    SettingsRig() {
        // Nothing here reaches a real helper: the socket is a path in the test home that no step
        // creates, the unit file is reported missing, and pkexec points to a program that does not
        // exist, so no password prompt can appear.
        HelperClient::Environment env;
        env.connection.socketPath = homeDir() + "/no-helper.sock";
        env.connection.requireRootPeer = false;
        env.unitStatus = [] { return platform::UnitFileStatus::missing; };
        env.pkexec = "/nonexistent/pkexec";
        helper = std::make_unique<HelperClient>(env, background);
    }
    // Each call builds a new window over the same stored settings and the same sampler, which lets
    // a test check what a second window finds after the first.
    std::unique_ptr<SettingsView> window() {
        return std::make_unique<SettingsView>(settings(
            *helper, updates, places, [this] { return saves; }, [this] { ++restarts; }));
    }
};

TEST(SettingsView, ShowsTheStoredPaneAndStoresTheChosenOne) {
    SettingsRig rig;
    auto window = rig.window();
    EXPECT_EQ(window->currentTagForTests(), "general") << "never stored";
    // Showing General because nothing is stored must not store "general": the key stays absent
    // until a pane is chosen.
    EXPECT_FALSE(rig.defaults.has("settingsTab")) << "opening writes nothing";
    EXPECT_EQ(window->minimumSize(), QSize(640, 460));
    EXPECT_EQ(window->sizeHint(), QSize(720, 640));

    EXPECT_EQ(window->tabLabelsForTests(), QStringList({"General", "Tray", "Panel", "Window", "Units",
                                                        "Performance", "Sharing", "Updates"}));

    // Positions count from 0: General, Tray, Panel, Window, Units, so 4 is Units. What is stored
    // is the pane's tag, not its position or its label.
    window->selectTab(4);
    EXPECT_EQ(rig.defaults.getString("settingsTab"), "units");

    // Another part of the application chooses the pane while the window is open.
    rig.defaults.setString("settingsTab", "menuBar");
    // open() on a window that already exists reads the stored tag again; without that it would
    // still show Units here.
    window->open();
    EXPECT_EQ(window->currentTagForTests(), "menuBar");

    // A tag that is no pane's shows General and is left as it is.
    rig.defaults.setString("settingsTab", "nonsense");
    // syncTab() reads the tag without opening the window. The fallback to General is for display
    // only, so an unknown tag survives being shown.
    window->syncTab();
    EXPECT_EQ(window->currentTagForTests(), "general");
    EXPECT_EQ(rig.defaults.getString("settingsTab"), "nonsense");
}

// The window opens inside the screen: on a screen whose usable area (under a 24 px panel) is lower than its
// ideal 720 × 640 and a title bar, it is shrunk to the area and placed within it, room left for the title
// bar. The first opening places it on the screen it opens on. (It opened at its ideal size, past the screen's
// bottom edge.)
TEST(SettingsView, OpensInsideTheScreen) {
    SettingsRig rig;
    auto window = rig.window();
    // The area runs from y 24 to y 600. The ideal height of 640 exceeds its 576 px, while the
    // ideal width of 720 fits in 1024, so only the height has to give.
    const QRect small(0, 24, 1024, 576);
    window->placeIn(small);
    // Its position is its frame's; a title bar and a border are allowed for before it is first shown.
    const QRect frame(window->pos(), window->size() + QSize(8, 36));
    // With 36 px allowed for the title bar, the window itself may be at most 576 - 36 = 540 px
    // high. The full containment check also catches a window that is small enough but starts above
    // y 24, under the panel.
    EXPECT_TRUE(small.contains(frame))
        << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    EXPECT_LT(window->height(), 640) << "shrunk to the screen";
    EXPECT_EQ(window->width(), 720) << "wide enough already";
    // The frame is 720 + 8 = 728 px wide. Centred it starts at x 148, and (148 + 875) / 2 gives
    // 511 in whole numbers, the same as (0 + 1023) / 2 for the area.
    EXPECT_EQ(frame.center().x(), small.center().x());

    // A second window that placeIn() was never called on, so it is open() that has to do the
    // placing. Once shown, its real frame can be measured instead of an allowance.
    auto opened = rig.window();
    opened->open();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(area.contains(opened->frameGeometry()));
}

// A place is filled by a factory registered under its name. The window runs the factory when the
// pane is first asked for and keeps the widget; a place without a factory gets a label with the
// pane's title.
TEST(SettingsView, PlacesShowWhatIsRegisteredElseTheirTitle) {
    SettingsRig rig;
    int made = 0;
    rig.places.registerPlace(SettingsPlaces::sharingPane, [&made](QWidget* parent) {
        ++made;
        auto* label = new QLabel(QStringLiteral("shared pane"), parent);
        label->setObjectName(QStringLiteral("sharedPane"));
        return label;
    });
    auto window = rig.window();
    EXPECT_EQ(made, 0) << "built when first shown";
    // pane() builds the pane on demand and returns the factory's own widget, not a wrapper around
    // it, which is why the object name set in the factory can be read here.
    QWidget* sharing = window->pane("sharing");
    EXPECT_EQ(made, 1);
    EXPECT_EQ(sharing->objectName(), "sharedPane");
    EXPECT_EQ(window->pane("sharing"), sharing) << "built once";

    // No factory for the panel pane in this rig: its title alone.
    QWidget* panel = window->pane("panel");
    const auto labels = panel->findChildren<QLabel*>();
    // Exactly one label: the title and no other text. Stopping here also keeps front() from being
    // called on an empty list.
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.front()->text(), "Panel");
}

TEST(SettingsView, GeneralPane) {
    SettingsRig rig;
    // The interval is set on the monitor directly, as a value the picker does not offer. Building
    // the pane must neither round it to a listed choice nor write it back.
    rig.monitor->control().setInterval(4);  // from an imported file
    GeneralSettings pane(rig.settings(*rig.helper, rig.updates, rig.places));
    EXPECT_EQ(pane.intervalPickerForTests()->currentIndex(), -1) << "4 s is none of the choices";
    EXPECT_EQ(rig.monitor->control().interval(), 4);
    // The argument is a position in the picker, not a number of seconds: position 3 is 5 seconds.
    // The choice has to reach both the running monitor and the stored settings.
    pane.chooseInterval(3);
    EXPECT_EQ(rig.monitor->control().interval(), 5);
    EXPECT_EQ(rig.defaults.getDouble("sampleInterval"), 5);

    // The spy is connected before the presence changes, since it counts only what is emitted after
    // its creation.
    QSignalSpy items(&rig.appSignals, &AppSignals::menuBarItemsChanged);
    pane.setPresence(AppPresence::dockOnly);
    EXPECT_EQ(rig.defaults.getString("appPresence"), "dockOnly");
    EXPECT_EQ(items.count(), 1) << "the tray items go at once";
    EXPECT_TRUE(pane.presenceCaptionForTests()->text().startsWith("No tray items."));

    rig.defaults.setString("accentColor", "magenta");
    // A second pane over the same settings shows what is stored: the unknown accent selects no
    // entry, and the presence written by the first pane comes back as its label.
    GeneralSettings again(rig.settings(*rig.helper, rig.updates, rig.places));
    EXPECT_EQ(again.accentPickerForTests()->currentIndex(), -1) << "no choice for an unknown accent";
    EXPECT_EQ(again.presencePickerForTests()->currentText(), "Taskbar only");
}

// Follows the switch and the file together. The switch has to show whether the autostart entry
// exists after the attempt, not what was asked for.
TEST(SettingsView, OpenAtLoginWritesTheAutostartEntry) {
    SettingsRig rig;
    // The configuration folder is moved under the test home before the pane is built, so the entry
    // is never written to the autostart folder of the person running the tests.
    const auto config = std::filesystem::path(homeDir()) / "login-config";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    GeneralSettings pane(rig.settings(*rig.helper, rig.updates, rig.places));
    EXPECT_FALSE(pane.loginSwitchForTests()->isChecked());
    pane.setOpenAtLogin(true);
    EXPECT_TRUE(pane.loginSwitchForTests()->isChecked());
    EXPECT_TRUE(std::filesystem::exists(config / "autostart" / "Korvista.desktop"));
    pane.setOpenAtLogin(false);
    EXPECT_FALSE(pane.loginSwitchForTests()->isChecked());
    EXPECT_FALSE(std::filesystem::exists(config / "autostart" / "Korvista.desktop"));

    // A file where the autostart folder belongs: the switch flips back to off, nothing else happens.
    std::filesystem::remove_all(config / "autostart");
    // A plain file with the folder's name makes it impossible to create the entry inside. The real
    // folder had to be removed first, because a stream cannot open a directory for writing.
    std::ofstream(config / "autostart") << "x";
    pane.setOpenAtLogin(true);
    EXPECT_FALSE(pane.loginSwitchForTests()->isChecked());
    // The blocking file goes and the variable is set back to the test home's .config, because the
    // environment is shared by every test in the process.
    std::filesystem::remove(config / "autostart");
    ::setenv("XDG_CONFIG_HOME", (std::filesystem::path(homeDir()) / ".config").c_str(), 1);
}

namespace {

// Imports the file as the button does and waits for the end: the failure shown, if any.
std::optional<std::string> importNow(GeneralSettings& pane, const std::string& file,
                                     GeneralSettings::Confirm confirm) {
    // Two levels of "nothing": the outer one is empty until the import reports its end, the inner
    // one is empty when it ended without a failure. A single optional could not tell "still
    // running" from "succeeded".
    std::optional<std::optional<std::string>> result;
    pane.importSettings(file, std::move(confirm),
                        [&](std::optional<std::string> failure) { result = failure; });
    EXPECT_FALSE(result) << "the file is read off the main thread";
    // Waiting lets the completion callback be delivered; the check before it shows that the
    // callback does not run inside importSettings() itself.
    waitUntil([&] { return result.has_value(); });
    // If the wait runs out, the text "never finished" is returned, so a caller that expects
    // std::nullopt fails instead of taking silence for success.
    return result.value_or("never finished");
}

}  // namespace

TEST(SettingsView, ExportAndImportShowTheirFailures) {
    SettingsRig rig;
    // This pane is built without a window, so the two callbacks are passed here: one says whether
    // the settings could be saved, the other counts restarts.
    GeneralSettings pane(rig.settings(
        *rig.helper, rig.updates, rig.places, [&rig] { return rig.saves; }, [&rig] { ++rig.restarts; }));
    const std::string folder = homeDir() + "/transfer";
    std::filesystem::create_directories(folder);
    // Two settings are stored before the export, which is why the question's detail begins with "2
    // " further down.
    rig.defaults.setString("textSize", "large");
    rig.defaults.setBool("perf.chip", false);
    EXPECT_TRUE(pane.exportSettings(folder + "/no-such-folder/x.plist").has_value());
    EXPECT_EQ(pane.exportSettings(folder + "/Korvista Settings.plist"), std::nullopt);

    int asked = 0;
    std::string detail;
    // Makes a confirmation with a fixed answer that also counts the questions, checks that the
    // message names the file and keeps the detail. The answer is captured by value because the
    // returned function outlives this call.
    const auto answer = [&](bool yes) {
        return [&, yes](const std::string& message, const std::string& d) {
            ++asked;
            EXPECT_EQ(message, "Replace your settings with \"Korvista Settings.plist\"?");
            detail = d;
            return yes;
        };
    };
    // The file holds "large" and the current value becomes "small", so the text size tells whether
    // an import was applied.
    rig.defaults.setString("textSize", "small");
    EXPECT_EQ(importNow(pane, folder + "/Korvista Settings.plist", answer(false)), std::nullopt);
    EXPECT_EQ(rig.defaults.getString("textSize"), "small") << "cancelled: nothing changes";
    EXPECT_EQ(detail.substr(0, 2), "2 ") << detail;

    // The user agrees but saving fails: the import must report it and must not restart, since a
    // restart would come up without the imported settings stored.
    rig.saves = false;
    EXPECT_TRUE(importNow(pane, folder + "/Korvista Settings.plist", answer(true)).has_value());
    EXPECT_EQ(rig.restarts, 0) << "settings not saved: no restart";
    rig.saves = true;
    EXPECT_EQ(importNow(pane, folder + "/Korvista Settings.plist", answer(true)), std::nullopt);
    EXPECT_EQ(rig.restarts, 1);
    EXPECT_EQ(rig.defaults.getString("textSize"), "large");

    // A readable property list whose outermost value is an array, not a dictionary of settings. It
    // is refused with a text of its own, different from that of a missing file.
    std::ofstream(folder + "/array.plist") << "<plist><array/></plist>";
    EXPECT_EQ(importNow(pane, folder + "/array.plist", answer(true)),
              std::string(SettingsBackup::notKorvistaText));
    EXPECT_EQ(importNow(pane, folder + "/missing.plist", answer(true)), "The file does not exist.");
    // The three questions belong to the cancelled, the unsaved and the successful import. The
    // array file and the missing file were refused before the confirmation was reached.
    EXPECT_EQ(asked, 3) << "a refused file asks nothing";
    // Message boxes that are still children of the pane are closed before the pane goes.
    for (auto* box : pane.findChildren<QMessageBox*>()) box->close();
}

TEST(SettingsView, PerformancePaneSendsOneChangePerChange) {
    SettingsRig rig;
    // The spy is connected before the window exists, so a signal sent while the pane is being
    // built and its switches are set would be counted too.
    QSignalSpy changes(&rig.appSignals, &AppSignals::performanceChanged);
    auto window = rig.window();
    auto* pane = dynamic_cast<PerformanceSettings*>(window->pane("performance"));
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(changes.count(), 0) << "opening sends nothing";
    EXPECT_TRUE(pane->switchForForTests("perf.hangs")->isChecked());
    EXPECT_FALSE(pane->switchForForTests("perf.connectionQuality")->isChecked());
    EXPECT_EQ(pane->intervalPickerForTests()->currentText(), "5 seconds");
    pane->switchForForTests("perf.sensors")->setChecked(false);
    EXPECT_EQ(changes.count(), 1);
    pane->switchForForTests("perf.sensors")->setChecked(true);
    EXPECT_EQ(changes.count(), 2);
    // Switching back on stores an explicit true; the key is not removed to fall back on its
    // default.
    EXPECT_EQ(rig.defaults.value("perf.sensors"), Defaults::Value{true});
    // setCurrentIndex() does not emit activated(), which Qt reserves for a choice by the user, so
    // the test emits it. The count going from 2 to 3 shows that the two steps together announce
    // one change. Position 2 is 30 seconds.
    pane->intervalPickerForTests()->setCurrentIndex(2);
    emit pane->intervalPickerForTests()->activated(2);
    EXPECT_EQ(rig.defaults.getDouble("perf.backgroundInterval"), 30);
    EXPECT_EQ(changes.count(), 3);
}

TEST(SettingsView, PerformancePaneCountsSensorsWhicheverPageOpenedIt) {
    // The Temperatures page is what asks the sampler for the full sensor list; the pane's sensors row must
    // not depend on it having been shown.
    struct Case {
        const char* what;
        // What the sampler answers when asked for the number of sensors: 0 means there are none,
        // no value means they could not be counted, and each has its own sentence.
        std::optional<std::size_t> sensors;
        bool listShown;  // a reading carrying the full list came before the pane opened
        std::string text;
    };
    for (const auto& c : std::vector<Case>{
             {"none, opened from anywhere", 0, false, "This computer has no sensors to read."},
             {"none, after the Temperatures page", 0, true, "This computer has no sensors to read."},
             {"three, opened from anywhere", 3, false, "Reads this computer's 3 sensors every 10 seconds."},
             {"one, after the Temperatures page", 1, true,
              "Reads this computer's 1 sensor every 10 seconds."},
             {"not countable", std::nullopt, false,
              "Reads this computer's temperature and fan sensors every 10 seconds."},
         }) {
        SettingsRig rig;
        rig.sampler->sensors = c.sensors;
        // Only the length of the list matters, so the readings are left at their defaults. The row
        // without a count never gets here, as its listShown is false.
        if (c.listShown) {
            SystemSnapshot s;
            s.sensorList = std::vector<SensorReading>(c.sensors.value_or(0));
            rig.deliver(s);
            drainEvents();
        }
        auto window = rig.window();
        auto* pane = dynamic_cast<PerformanceSettings*>(window->pane("performance"));
        ASSERT_NE(pane, nullptr) << c.what;
        // The count is not in the pane's text until pending events have run, so they are drained
        // before the text is read.
        drainEvents();
        EXPECT_EQ(pane->explanationForTests("perf.sensors"), c.text) << c.what;
        // A list delivered earlier already gives the number, so the sampler is asked 0 times;
        // otherwise it is asked once.
        EXPECT_EQ(rig.sampler->sensorCounts, c.listShown ? 0 : 1) << c.what << ": counted once, if at all";
        // A second window on the same rig must use the count already found, which shows that it is
        // kept outside the pane.
        auto again = rig.window();
        again->pane("performance");
        drainEvents();
        EXPECT_LE(rig.sampler->sensorCounts, 1) << c.what << ": a count once known is not read again";
    }
}

TEST(SettingsView, WindowAndUnitsPanesWriteAtOnce) {
    SettingsRig rig;
    QSignalSpy changes(&rig.appSignals, &AppSignals::mainWindowSettingsChanged);
    auto window = rig.window();
    auto* pane = dynamic_cast<WindowSettings*>(window->pane("window"));
    ASSERT_NE(pane, nullptr);
    pane->setPageShown("storage", false);
    EXPECT_EQ(rig.defaults.getString("hiddenPages"), "storage");
    EXPECT_EQ(changes.count(), 1);
    pane->setCardShown("battery", false);
    // Takes the card at position 1, Memory, and puts it at position 0: "cpu,memory,..." becomes
    // "memory,cpu,...". Battery keeps its place in the stored order although it is hidden.
    pane->moveCards({1}, 0);
    EXPECT_EQ(rig.defaults.getString("overviewCards"),
              "memory,cpu,gpu,disk,network,battery,temperature,insights,busiest");
    EXPECT_EQ(pane->cardListForTests()->item(0)->text(), "Memory");
    pane->resetOrder();
    EXPECT_EQ(rig.defaults.getString("overviewCards"),
              "cpu,memory,gpu,disk,network,battery,temperature,insights,busiest");
    // After the reset Battery is at position 5 again. Order and visibility are kept apart, so
    // resetting one leaves the other.
    EXPECT_EQ(pane->cardListForTests()->item(5)->checkState(), Qt::Unchecked) << "reset keeps Battery hidden";

    auto* units = dynamic_cast<UnitsSettings*>(window->pane("units"));
    ASSERT_NE(units, nullptr);
    EXPECT_EQ(units->temperaturePickerForTests()->currentText(), "Celsius (\u00b0C)");
    units->temperaturePickerForTests()->setCurrentIndex(1);
    emit units->temperaturePickerForTests()->activated(1);
    // 50 × 9 / 5 + 32 = 122. Format takes no unit argument: the choice is state shared by the
    // whole process, so the test ends by choosing Celsius again.
    EXPECT_EQ(Format::temperature(50, 0, true), "122 \u00b0F");
    units->temperaturePickerForTests()->setCurrentIndex(0);
    emit units->temperaturePickerForTests()->activated(0);
    EXPECT_EQ(Format::temperature(50, 0, true), "50 \u00b0C");
}

TEST(SettingsView, MenuBarPaneEditsTheItemList) {
    SettingsRig rig;
    // The observer owns a share of the counter, so a post that arrives after this test has ended
    // still has something valid to count in.
    auto posts = std::make_shared<int>(0);
    MenuBarItemStore::observe([posts] { ++*posts; });
    // A known list is stored first, and the post this causes is cleared from the counter, so the
    // later counts belong to the pane alone.
    MenuBarItemStore::save(rig.defaults, MenuBarItemConfig::defaults());
    *posts = 0;
    MenuBarSettings pane(MenuBarSettings::Context{rig.defaults, rig.monitor->reader(),
                                                  rig.services->pipeline(), rig.layoutStatus, rig.places});
    ASSERT_EQ(pane.items().size(), 1u);
    EXPECT_EQ(pane.selection(), pane.items().front().id) << "the first item is selected when shown";
    EXPECT_FALSE(pane.removeEnabledForTests());
    EXPECT_EQ(pane.removeHelp(), "Keep at least one item so Korvista stays reachable");
    EXPECT_EQ(*posts, 0);

    pane.add(MenuBarModule::network);
    pane.add(MenuBarModule::clock);
    EXPECT_EQ(pane.items().size(), 3u);
    EXPECT_EQ(pane.selection(), pane.items().back().id);
    EXPECT_EQ(pane.items()[1].style, MenuBarStyle::speed);
    // One post for each item added; the new item is placed last and becomes the selected one.
    EXPECT_EQ(*posts, 2);
    EXPECT_EQ(pane.removeHelp(), "Remove item");
    EXPECT_EQ(MenuBarItemStore::load(rig.defaults), pane.items()) << "stored at once";

    pane.select(pane.items()[1].id);
    pane.removeSelected();
    EXPECT_EQ(pane.items().size(), 2u);
    EXPECT_EQ(pane.selection(), pane.items().front().id) << "the first item, not a neighbour";

    pane.setLayout("combined");
    pane.setLayout("combined");
    // Two posts for the additions, one for the removal and one for the first setLayout(). The
    // second call with the same layout adds none.
    EXPECT_EQ(*posts, 4) << "one post per change of layout";

    rig.layoutStatus.setHidden(2);
    EXPECT_EQ(
        pane.layoutNoteTextForTests(),
        "2 items are hidden, most likely behind the notch. Choose Combined, or Combine when they don't fit.");

    pane.applyPreset(MenuBarItemConfig::Preset::balanced);
    EXPECT_EQ(pane.items().size(), 4u);
    EXPECT_EQ(pane.selection(), pane.items().front().id);

    // The editor: a clock keeps its seconds and time zones; the field keeps what is typed.
    pane.select(pane.items().back().id);
    ItemEditor* editor = pane.editorForTests();
    // The module changes on the selected item in place, and the style follows it to one that a
    // clock has. Events are drained before the editor's rows are read.
    editor->setModule(MenuBarModule::clock);
    drainEvents();
    EXPECT_EQ(pane.items().back().module, MenuBarModule::clock);
    EXPECT_EQ(pane.items().back().style, MenuBarStyle::text);
    EXPECT_EQ(editor->rowLabelsForTests(), QStringList({"Shows", "Style", "Seconds", "Time zones", "Color"}));
    // Setting a field's text from code does not count as typing in Qt, so the edit is reported
    // separately. "Asia/Tok" is no complete zone name yet, so nothing is stored, and the typed
    // text must not be overwritten.
    editor->timeZoneFieldForTests()->setText("Asia/Tok");
    editor->editTimeZones("Asia/Tok");
    EXPECT_TRUE(pane.items().back().timeZones.empty());
    // Known names are kept and unknown ones dropped. Only finishing the edit rewrites the field to
    // the list that was kept.
    editor->editTimeZones("Asia/Tokyo, Nowhere");
    EXPECT_EQ(pane.items().back().timeZones, std::vector<std::string>{"Asia/Tokyo"});
    editor->finishTimeZones();
    EXPECT_EQ(editor->timeZoneFieldForTests()->text(), "Asia/Tokyo");

    editor->setModule(MenuBarModule::status);
    drainEvents();
    EXPECT_EQ(editor->styleEntriesForTests(), QStringList({"Icon"}));
    editor->setColorMode(MenuBarColorMode::fixed);
    drainEvents();
    // Two rows are called "Color": the fixed mode adds a row for the colour itself below the one
    // for the mode.
    EXPECT_EQ(editor->rowLabelsForTests(), QStringList({"Shows", "Style", "Color", "Color"}));
    editor->setFixedColor(QColor::fromRgbF(0.5f, 0.25f, 1.0f, 0.5f));
    // The parts are cut, not rounded: 0.5 × 255 = 127.5 gives 127 (7F), 0.25 × 255 = 63.75 gives
    // 63 (3F), and 1.0 gives FF. The alpha of 0.5 is left out.
    EXPECT_EQ(pane.items().back().fixedColor, "#7F3FFF");
}

// Every pane at 640 × 620 points, light and dark, for a person to look at (KORVISTA_TEST_PNGS).
TEST(SettingsView, RendersEveryPane) {
    for (const bool dark : {false, true}) {
        ViewPalette::apply(dark);
        SettingsRig rig;
        rig.deliver(snapshotAt(rig.clock.now(), 0));
        // The places are registered before any pane is built, so the pictures show the real tray
        // pane and check-up section instead of bare titles.
        rig.places.registerPlace(SettingsPlaces::menuBarPane, [&rig](QWidget* parent) {
            return new MenuBarSettings(
                MenuBarSettings::Context{rig.defaults, rig.monitor->reader(), rig.services->pipeline(),
                                         rig.layoutStatus, rig.places},
                parent);
        });
        rig.places.registerPlace(SettingsPlaces::checkUpSection, [&rig](QWidget* parent) {
            return new CheckUpSettingsSection(rig.defaults, parent);
        });
        auto window = rig.window();
        for (const auto& p : SettingsWindowRules::panes) {
            rig.defaults.setString("settingsTab", std::string(p.tag));
            window->syncTab();
            window->resize(640, 620);
            window->show();
            drainEvents();
            // Two pixels per point: 1280 × 1240 pixels for 640 × 620 points. A new QImage holds
            // undefined pixels, so it is filled before the window is drawn.
            QImage image(QSize(640, 620) * 2, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(2);
            image.fill(ViewPalette::current().window);
            window->render(&image);
            EXPECT_EQ(window->currentTagForTests(), p.tag);
            if (const char* folder = std::getenv("KORVISTA_TEST_PNGS")) {
                std::filesystem::create_directories(folder);
                image.save(QString::fromStdString(std::string(folder) + "/settings-" + std::string(p.tag) +
                                                  (dark ? "-dark" : "-light") + ".png"));
            }
        }
        window->hide();
    }
    // The palette is process-wide, so the light look is put back for the tests that follow.
    ViewPalette::apply(false);
}

}  // namespace
