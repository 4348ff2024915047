/*
 * Drives the storage page and its tabs as a user would, over real files in the test home, and
 * checks both what the widgets show and what is left on the disk. Most tests fill folders, let a
 * scan or search finish in the background, act on the result and look at the files again. Several
 * tests share one home within a process, so checks are limited to a test's own files or leftovers
 * are removed first. Waiting comes before reading: results arrive through the event loop, and a
 * list read too early is still empty.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "App/AppFixture.hpp"
#include "App/DesktopRig.hpp"
#include "Korvista/Models/Storage/BiggestRules.hpp"
#include "Korvista/Models/Storage/ExploreRules.hpp"
#include "Korvista/Models/Storage/StorageRules.hpp"
#include "Korvista/Shell/SnapshotRunner.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "Korvista/Views/Storage/AppsTab.hpp"
#include "Korvista/Views/Storage/BiggestTab.hpp"
#include "Korvista/Views/Storage/CleanupTab.hpp"
#include "Korvista/Views/Storage/ExploreTab.hpp"
#include "Korvista/Views/Storage/StorageView.hpp"
#include "Korvista/Views/Storage/StorageWidgets.hpp"
#include "Korvista/Views/Storage/TreemapView.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCoreTests/Storage/StorageTestSupport.hpp"
#include "Support/ProcLocks.hpp"
#include "Support/TempTree.hpp"
#include "Support/TestEnv.hpp"
#include "Views/PaintSpy.hpp"

using namespace korvista;
using korvista::test::drainEvents;
using korvista::test::homeDir;
using korvista::test::qtApp;
using korvista::test::waitUntil;
namespace fs = std::filesystem;
namespace ER = korvista::ExploreRules;

namespace {

struct StorageFixture : ::testing::Test, test::AppFixture {
    // The variable forces a tab on each storage page shown, so it is removed even when a test
    // stops at a failed assertion.
    ~StorageFixture() override { ::unsetenv("KORVISTA_STORAGE_TAB"); }
};

// For a person to look at when KORVISTA_TEST_PNGS names a folder.
void keepPicture(QWidget& widget, const std::string& name) {
    const char* folder = std::getenv("KORVISTA_TEST_PNGS");
    if (folder == nullptr) return;
    std::filesystem::create_directories(folder);
    // Pending paints are finished first, so the picture shows the widget's final state.
    test::settlePaints();
    SnapshotRunner::save(&widget, std::string(folder) + "/" + name);
}

QPoint centre(const Treemap::Rect& r) {
    return {static_cast<int>(r.x + r.width / 2), static_cast<int>(r.y + r.height / 2)};
}

}  // namespace

// Two levels of tiles are clicked and asked for a menu at the same points. The callbacks record
// the ids, so both the choice of tile and the absence of a call are checked.
TEST(TreemapWidget, ClicksOpenFoldersAndMenusAreAskedForNodesOnly) {
    qtApp();
    TreemapView map;
    map.resize(400, 300);
    std::vector<ER::TreemapItem> kids{{11, "inner-folder", 300, 2, FileKind::video, true, {}},
                                      {12, "inner-file", 100, 1, FileKind::image, false, {}}};
    map.setItems({{1, "folder", 600, 3, FileKind::video, true, kids},
                  {2, "file", 300, 1, FileKind::code, false, {}},
                  {ER::everythingElseID, "Everything else", 100, 0, FileKind::other, false, {}}});
    std::vector<int32_t> opened;
    std::vector<int32_t> menus;
    map.onOpen = [&](int32_t id) { opened.push_back(id); };
    map.onMenu = [&](int32_t id, const QPoint&) { menus.push_back(id); };
    const auto& tiles = map.scene().tiles;
    ASSERT_EQ(tiles.size(), 3u);
    ASSERT_EQ(tiles[0].inner.size(), 2u);
    // A point 5 px inside the folder's corner lies in its own band, outside the tiles nested in
    // it, so the hit is the folder and not one of its contents.
    const QPoint band(static_cast<int>(tiles[0].rect.x + 5), static_cast<int>(tiles[0].rect.y + 5));

    // The points in order: the folder's band, the inner folder, the inner file, the file beside
    // it, and the tile for everything else. Each gets a left click and then a menu request.
    for (const QPoint& at : {band, centre(tiles[0].inner[0].rect), centre(tiles[0].inner[1].rect),
                             centre(tiles[1].rect), centre(tiles[2].rect)}) {
        QTest::mouseClick(&map, Qt::LeftButton, {}, at);
        QContextMenuEvent menu(QContextMenuEvent::Mouse, at, map.mapToGlobal(at));
        QCoreApplication::sendEvent(&map, &menu);
    }
    // Folders open, files and the rest do not; the rest alone has no menu.
    EXPECT_EQ(opened, (std::vector<int32_t>{1, 11}));
    EXPECT_EQ(menus, (std::vector<int32_t>{1, 11, 12, 2}));

    // A move without a button is a hover. Over a nested tile the inner id 12 is reported, not the
    // 1 of the folder around it.
    QMouseEvent move(QEvent::MouseMove, QPointF(centre(tiles[0].inner[1].rect)), QPointF(), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&map, &move);
    EXPECT_EQ(map.hovered(), std::optional<int32_t>(12));
}

// Every tile colour of both looks keeps a label that can be read: the text's strongest pixel stands out
// from the tile beside it.
TEST(TreemapWidget, LabelsReadOnEveryTileColourInBothLooks) {
    qtApp();
    for (const bool dark : {false, true}) {
        ViewPalette::apply(dark);
        TreemapView map;
        map.resize(900, 300);
        std::vector<ER::TreemapItem> items;
        int32_t id = 1;
        // Equal sizes, so no kind gets a tile too small for its name; eight wide letters give the
        // pixel search below plenty of strokes to find.
        for (const auto kind :
             {FileKind::video, FileKind::image, FileKind::audio, FileKind::archive, FileKind::code,
              FileKind::document, FileKind::app, FileKind::dataCache, FileKind::other})
            items.push_back({id++, "HHHHHHHH", 100, 1, kind, false, {}});
        map.setItems(items);
        QImage image(map.size(), QImage::Format_ARGB32);
        image.fill(ViewPalette::current().card);
        map.render(&image);
        // Reads a pixel as parts from 0 to 1, the form the scene's contrast function takes.
        const auto rgbAt = [&](int x, int y) {
            const QColor c = image.pixelColor(x, y);
            return TreemapScene::Rgb{c.redF(), c.greenF(), c.blueF()};
        };
        ASSERT_EQ(map.scene().tiles.size(), items.size());
        for (const auto& tile : map.scene().tiles) {
            ASSERT_TRUE(tile.hasLabel);
            const int left = static_cast<int>(tile.rect.x) + 6;
            const int top = static_cast<int>(tile.rect.y) + 4;
            // The tile beside the name, at the same height (the tile's shade changes from top to bottom).
            const int middle = top + 6;
            // Sampled 4 px from the tile's right edge, clear of the name, which is searched for
            // only in the 40 px from the left.
            const auto ground = rgbAt(static_cast<int>(tile.rect.x + tile.rect.width) - 4, middle);
            // Equal colours have a contrast of 1, so the search starts there. The strongest pixel
            // is taken, not an average, because the edges of letters are blended with the tile.
            double strongest = 1;
            for (int x = left; x < left + 40; ++x)
                for (int y = top; y < top + 12; ++y)
                    strongest = std::max(strongest, TreemapScene::contrast(rgbAt(x, y), ground));
            EXPECT_GE(strongest, 4.5)
                << (dark ? "dark" : "light") << " look, kind " << static_cast<int>(tile.item.kind);
        }
    }
    // The look is shared by the whole process and goes back to light.
    ViewPalette::apply(false);
}

// Follows the page's choice of tab through its sources: a click, the choice kept from an earlier
// page, a request from another part of the application, and the environment variable.
TEST_F(StorageFixture, PageHeaderTabsAndTheCleanUpRequest) {
    SystemSnapshot s;
    s.disk.volumeName = "data";
    s.disk.total = 500'000'000'000;
    s.disk.free = 125'000'000'000;
    deliver(s);
    deliver(s);
    QWidget window;
    window.resize(1100, 800);
    auto* page =
        new StorageView(storage(), desktop(), monitor->reader(), pageRequest, pages, background, &window);
    EXPECT_EQ(page->tab(), StorageRules::Tab::explore);
    ASSERT_NE(page->findChild<BigNumber*>(), nullptr);
    EXPECT_EQ(page->findChild<BigNumber*>()->text(), Format::storage(125'000'000'000) + " free");
    // The bar shows the used part, (500 - 125) / 500 = 0.75, while the number above it shows the
    // free part.
    EXPECT_DOUBLE_EQ(page->findChild<UsageBar*>()->fraction(), 0.75);
    EXPECT_NE(qobject_cast<ExploreTab*>(page->tabContentForTests()), nullptr);

    // A tab without its views yet shows its title; the choice is kept for the page built next.
    QTest::mouseClick(page->tabBarForTests(), Qt::LeftButton, {},
                      QPoint(page->tabBarForTests()->width() * 3 / 12, 5));
    // The click a quarter of the way along the bar lands on System Data.
    EXPECT_EQ(page->tab(), StorageRules::Tab::systemData);
    EXPECT_EQ(page->tabContentForTests()->findChildren<QLabel*>().front()->text(),
              QStringLiteral("System Data"));
    // The page is destroyed and a new one built over the same objects. The tab survives because
    // the choice is kept in state that outlives the page.
    delete page;
    page = new StorageView(storage(), desktop(), monitor->reader(), pageRequest, pages, background, &window);
    EXPECT_EQ(page->tab(), StorageRules::Tab::systemData);

    // A request for a tab waits until the page shows, and is taken once.
    pageRequest.set(PageRequest::Target{"storage", "cleanup", std::nullopt, std::nullopt});
    EXPECT_EQ(page->tab(), StorageRules::Tab::systemData);
    window.show();
    EXPECT_EQ(page->tab(), StorageRules::Tab::cleanup);
    // The page took the request when it was shown, so a second take finds nothing; otherwise the
    // next showing would jump to Clean up again.
    EXPECT_FALSE(pageRequest.take("storage"));
    page->setTab(StorageRules::Tab::explore);
    pageRequest.set(PageRequest::Target{"storage", "cleanup", std::nullopt, std::nullopt});
    EXPECT_EQ(page->tab(), StorageRules::Tab::cleanup) << "a shown page takes it at once";
    // The first part names the page it is meant for. This one is for another page, so it stays
    // pending, and it is cleared below before the environment variable is tried.
    pageRequest.set(PageRequest::Target{"history", "cleanup", std::nullopt, std::nullopt});
    page->setTab(StorageRules::Tab::explore);
    page->hide();
    page->show();
    EXPECT_EQ(page->tab(), StorageRules::Tab::explore) << "another page's request is not this page's";
    pageRequest.set(std::nullopt);
    page->setTab(StorageRules::Tab::cleanup);

    // The forced tab wins each time the page comes on screen; other spellings change nothing.
    ::setenv("KORVISTA_STORAGE_TAB", "Apps", 1);
    // The variable is looked at when the page is shown, hence hide and show after each change.
    // "Apps" does not match because the spelling is compared with its case.
    page->hide();
    page->show();
    EXPECT_EQ(page->tab(), StorageRules::Tab::cleanup);
    ::setenv("KORVISTA_STORAGE_TAB", "apps", 1);
    page->hide();
    page->show();
    EXPECT_EQ(page->tab(), StorageRules::Tab::apps);

    const auto links = page->findChildren<QPushButton*>();
    const auto link = std::find_if(links.begin(), links.end(), [](QPushButton* b) {
        return b->text() == QStringLiteral("Read and write speed, drive health");
    });
    ASSERT_NE(link, links.end());
    (*link)->click();
    // The link only asks for the disk's metric page through the shared request; it opens nothing
    // itself.
    EXPECT_EQ(pageRequest.page(), std::optional<std::string>("metric:disk"));
}

TEST_F(StorageFixture, ExploreScansOpensAndMovesToTheTrash) {
    const fs::path home = homeDir();
    fs::create_directories(home / "Projects/old");
    std::ofstream(home / "Projects/old/notes.txt") << std::string(50'000, 'n');
    std::ofstream(home / "Projects/film.mp4") << std::string(200'000, 'v');
    // Gives the home folder a .local folder, which is the one that must be refused at the end.
    fs::create_directories(home / ".local/share");
    QWidget window;
    window.resize(1200, 900);
    auto* page =
        new StorageView(storage(), desktop(), monitor->reader(), pageRequest, pages, background, &window);
    window.show();
    auto* explore = qobject_cast<ExploreTab*>(page->tabContentForTests());
    ASSERT_NE(explore, nullptr);
    // Nothing is read before the user asks.
    const auto buttons = explore->findChildren<QPushButton*>();
    const auto scan = std::find_if(buttons.begin(), buttons.end(), [](QPushButton* b) {
        return b->text() == QStringLiteral("Scan home folder");
    });
    ASSERT_NE(scan, buttons.end());
    // Building and showing the page must not start a scan; the index exists only after the button
    // is pressed.
    EXPECT_FALSE(services->storage().diskIndex().index());
    (*scan)->click();
    ASSERT_TRUE(waitUntil([&] { return services->storage().diskIndex().index() != nullptr; }));
    // The totals by kind are waited for separately, as they may follow the index and would still
    // be empty right after it appears.
    ASSERT_TRUE(waitUntil([&] { return !explore->totals().empty(); }));
    EXPECT_GT(explore->totals().at(FileKind::video), 0u);

    const auto& index = *services->storage().diskIndex().index();
    const auto projects = index.id(home / "Projects");
    const auto old = index.id(home / "Projects/old");
    // Both ids are dereferenced below, so the test stops here if the scan missed either folder.
    ASSERT_TRUE(projects && old);
    explore->open(*index.id(home / "Projects/film.mp4"));  // a file does not open
    EXPECT_EQ(explore->folderPath(), std::nullopt);
    explore->open(*old);
    EXPECT_EQ(explore->folderPath(), std::optional<std::string>((home / "Projects/old").string()));

    // Moving the shown folder away shows its parent and says what moved.
    explore->trash(*old);
    // The outcome can be read straight after the call, with no wait in between. The tab was inside
    // the folder that went, so it has to step up to the parent.
    ASSERT_TRUE(explore->result());
    EXPECT_EQ(explore->result()->rfind("Moved ", 0), 0u) << *explore->result();
    EXPECT_FALSE(fs::exists(home / "Projects/old"));
    EXPECT_EQ(explore->folderPath(), std::optional<std::string>((home / "Projects").string()));

    // The home folder's own top folders stay: the refusal is the outcome.
    explore->trash(*index.id(home / ".local"));
    ASSERT_TRUE(explore->result());
    // A refusal is reported in the same place as a success, and the folder has to be still there
    // afterwards.
    EXPECT_NE(explore->result()->find("could not be moved to the Trash: "), std::string::npos)
        << *explore->result();
    EXPECT_TRUE(fs::exists(home / ".local"));
}

TEST_F(StorageFixture, RootPickerListsHomeTheDrivesAndTheWholeDisk) {
    QWidget window;
    auto* page =
        new StorageView(storage(), desktop(), monitor->reader(), pageRequest, pages, background, &window);
    window.show();
    auto* picker = page->findChild<ExploreRootPicker*>();
    ASSERT_NE(picker, nullptr);
    auto& model = services->storage().diskIndex();
    // The number of drives depends on the computer running the test, so the expected length of the
    // menu is worked out from the model.
    const int drives = static_cast<int>(model.volumes().size());
    QComboBox* menu = picker->menu();
    // Without drives there are 3 entries. With any, there is one more than the drives themselves:
    // two drives make 3 + 2 + 1 = 6.
    ASSERT_EQ(menu->count(), 3 + (drives > 0 ? drives + 1 : 0));
    EXPECT_EQ(menu->itemText(0), QStringLiteral("Home folder"));
    EXPECT_EQ(menu->itemText(menu->count() - 1), QStringLiteral("Whole system disk"));
    EXPECT_EQ(menu->currentIndex(), 0);
    // Finds the note by its opening words. It counts as shown only when it is really visible,
    // which needs the window to be on screen.
    const auto noteShown = [&] {
        for (auto* l : picker->findChildren<QLabel*>())
            if (l->text().startsWith(QStringLiteral("Linux shows Korvista"))) return l->isVisible();
        return false;
    };
    EXPECT_FALSE(noteShown());

    // Choosing the whole disk switches the model's root and shows the note; choosing it again changes
    // nothing.
    emit menu->activated(menu->count() - 1);
    EXPECT_EQ(model.selection(), DiskIndexModel::ScanRoot::startupDisk());
    EXPECT_EQ(menu->currentIndex(), menu->count() - 1);
    EXPECT_TRUE(noteShown());
    // Qt emits activated() even when the entry already chosen is picked again. The unchanged
    // generation shows that the model took no new root and dropped nothing it had.
    const auto generation = model.generation();
    emit menu->activated(menu->count() - 1);
    EXPECT_EQ(model.generation(), generation);
    emit menu->activated(0);
    EXPECT_EQ(model.selection(), DiskIndexModel::ScanRoot::home());
    EXPECT_FALSE(noteShown());
}

TEST_F(StorageFixture, BiggestSearchesTheMapTicksAndMovesToTheTrash) {
    const fs::path home = homeDir();
    // The Explore test's video stays in this shared home when both run in one process.
    fs::remove_all(home / "Projects");
    fs::create_directories(home / "Videos");
    // Sizes of 300, 200 and 50 thousand bytes fix the order in which the three files must be
    // listed.
    std::ofstream(home / "Videos/a.mp4") << std::string(300'000, 'a');
    std::ofstream(home / "Videos/b.mp4") << std::string(200'000, 'b');
    std::ofstream(home / "notes.txt") << std::string(50'000, 'n');
    auto& model = services->storage().diskIndex();
    model.scan();
    ASSERT_TRUE(waitUntil([&] { return model.index() != nullptr; }));
    QWidget window;
    window.resize(1200, 900);
    auto* page =
        new StorageView(storage(), desktop(), monitor->reader(), pageRequest, pages, background, &window);
    page->setTab(StorageRules::Tab::biggest);
    window.show();
    auto* biggest = qobject_cast<BiggestTab*>(page->tabContentForTests());
    ASSERT_NE(biggest, nullptr);
    // The largest files at once, largest first (other tests' files share this home: only the order of this
    // test's own files is certain).
    const auto placeOf = [&](const std::string& name) {
        const auto& rows = biggest->rows();
        const auto found =
            std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.name == name; });
        return found == rows.end() ? -1 : static_cast<int>(found - rows.begin());
    };
    ASSERT_TRUE(waitUntil([&] { return !biggest->searching() && placeOf("notes.txt") >= 0; }));
    EXPECT_LT(placeOf("a.mp4"), placeOf("b.mp4"));
    EXPECT_LT(placeOf("b.mp4"), placeOf("notes.txt"));
    EXPECT_GE(placeOf("a.mp4"), 0);

    // Typing searches once the typing pauses; a chip sets its query.
    int stored = 0;
    // Connected only after the first listing has finished, so the counter holds nothing but
    // searches started by the typing below.
    QObject::connect(biggest, &BiggestTab::resultStored, [&] { ++stored; });
    QTest::keyClicks(biggest->searchFieldForTests(), QStringLiteral("kind:vid"));
    QTest::keyClicks(biggest->searchFieldForTests(), QStringLiteral("eo"));
    ASSERT_TRUE(waitUntil([&] { return stored > 0 && !biggest->searching(); }));
    // The query was typed in two parts without a pause, so there must be one stored result: no
    // search for the unfinished "kind:vid".
    EXPECT_EQ(stored, 1);
    // Only the two videos made here may match, which is why an earlier test's Projects folder is
    // removed at the start.
    ASSERT_EQ(biggest->rows().size(), 2u);

    biggest->toggle(biggest->rows()[0].id);
    biggest->toggle(biggest->rows()[1].id);
    EXPECT_EQ(biggest->selected().size(), 2u);
    biggest->trash(biggest->rows());
    EXPECT_TRUE(biggest->selected().empty());
    ASSERT_TRUE(biggest->message());
    EXPECT_EQ(biggest->message()->rfind("Moved ", 0), 0u);
    // The amount is checked against zero because the sizes have to be added up before the rows are
    // dropped from the map.
    EXPECT_NE(*biggest->message(), "Moved " + Format::storage(0) + " to the Trash");
    EXPECT_TRUE(biggest->failures().empty());
    EXPECT_FALSE(fs::exists(home / "Videos/a.mp4"));
    // The map forgot them: the same search finds nothing now.
    ASSERT_TRUE(waitUntil([&] { return !biggest->searching() && biggest->rows().empty(); }));
}

namespace {

// Opens the menu of the row showing `name` and chooses `item`; false when there is no such row or item.
bool chooseFromMenu(QWidget* tab, const QString& name, const QString& item) {
    QWidget* row = nullptr;
    // A long name may be drawn shortened, so the label's full text is compared. The label's parent
    // is the row that takes the menu request.
    for (auto* label : tab->findChildren<QLabel*>())
        if (const auto* elided = dynamic_cast<const StorageWidgets::ElidedLabel*>(label);
            elided != nullptr && elided->fullTextForTests() == name.toStdString())
            row = label->parentWidget();
    if (row == nullptr) return false;
    bool chosen = false;
    // The menu runs its own loop: the timer finds it once it shows.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // No popup is open yet; the timer keeps firing and looks again 10 ms later.
        if (menu == nullptr) return;
        for (QAction* action : menu->actions())
            if (action->text() == item) {
                action->trigger();
                chosen = true;
            }
        // The menu is closed even when the entry was not found. Otherwise its loop would go on and
        // sendEvent() below would never return.
        menu->close();
    });
    watch.start(10);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), row->mapToGlobal(QPoint(5, 5)));
    // This returns only once the menu has closed, so the timer has already set the answer by then.
    QApplication::sendEvent(row, &event);
    return chosen;
}

}  // namespace

// The Biggest tab's menu shows a file in the file manager and the previewer through the desktop actions it
// was given, never on a bus of its own.
TEST_F(StorageFixture, BiggestShowsAndPreviewsThroughTheDesktopActions) {
    // The rig needs a message bus of its own; without a dbus-daemon the test is skipped, not
    // failed.
    if (!test::PrivateBus::available()) GTEST_SKIP() << "no dbus-daemon";
    test::DesktopRig desktop;
    ASSERT_TRUE(desktop.ready());
    const fs::path home = homeDir();
    fs::create_directories(home / "Music");
    std::ofstream(home / "Music/loud song.flac") << std::string(400'000, 'm');
    auto& model = services->storage().diskIndex();
    model.scan();
    ASSERT_TRUE(waitUntil([&] { return model.index() != nullptr; }));
    QWidget window;
    window.resize(1200, 900);
    auto* page = new StorageView(storage(), desktop.actions, monitor->reader(), pageRequest, pages,
                                 background, &window);
    page->setTab(StorageRules::Tab::biggest);
    window.show();
    auto* biggest = qobject_cast<BiggestTab*>(page->tabContentForTests());
    ASSERT_NE(biggest, nullptr);
    ASSERT_TRUE(waitUntil([&] {
        return !biggest->searching() && std::any_of(biggest->rows().begin(), biggest->rows().end(),
                                                    [](const auto& r) { return r.name == "loud song.flac"; });
    }));
    desktop.queue.settle();  // the tab asked whether a previewer can be started

    EXPECT_TRUE(chooseFromMenu(biggest, "loud song.flac", "Show in File Manager"));
    EXPECT_TRUE(chooseFromMenu(biggest, "loud song.flac", "Preview"));
    desktop.queue.settle();
    // The space in the name must be sent as %20, because the desktop calls take a URI and not a
    // path.
    const std::string uri = "file://" + (home / "Music/loud%20song.flac").string();
    const auto held = desktop.desktop.hold();
    // Whole lists are compared, so each action must have made exactly one call: showing the file
    // does not preview it, and previewing does not show it again.
    EXPECT_EQ(desktop.desktop.shown, std::vector<std::string>{uri});
    EXPECT_EQ(desktop.desktop.previewed, std::vector<std::string>{uri});
}

namespace {

// Runs `korv mcp` over the history file given, asking its history tool once, as a user's second program
// would; true when it ran to its end.
bool runKorvOn(const fs::path& history) {
    const fs::path input = history.parent_path() / "korv-input.jsonl";
    // Two requests, one per line: the start of the session and one call of the history tool. The
    // program reads them from a file, so its input ends after them and it can finish.
    std::ofstream(input)
        << R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})"
        << "\n"
        << R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"history","arguments":{}}})"
        << "\n";
    // The history's path is put in first and an inherited value is left out when the rest is
    // copied, so the child sees the variable once.
    std::vector<std::string> env{"KORVISTA_HISTORY_DB=" + history.string()};
    for (char** e = environ; *e != nullptr; ++e)
        if (!std::string_view(*e).starts_with("KORVISTA_HISTORY_DB=")) env.emplace_back(*e);
    std::vector<char*> envp;
    // The pointers lead into the strings of env, which must therefore not change or go away before
    // the program has been started.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string korv = KORVISTA_BINARY_DIR "/Sources/korv";
    std::string mcp = "mcp";
    char* argv[] = {korv.data(), mcp.data(), nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn() returns the error number itself, 0 for success. The file actions are released
    // in both cases, before the result is looked at.
    const int started = ::posix_spawn(&pid, korv.c_str(), &files, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&files);
    if (started != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // True for any exit code: what counts is that the program ended by itself and was not killed
    // by a signal.
    return WIFEXITED(status);
}

}  // namespace

// The application's history lies in the mapped home folder: listing it in Biggest files never opens it
// (closing any descriptor of a file drops the process's SQLite locks on it, and the next program to open the
// history would then take it for unused and remove its write-ahead log), and it cannot be moved to the Trash.
TEST_F(StorageFixture, BiggestListsTheAppsOwnHistoryWithoutTouchingItAndKeepsIt) {
    const fs::path history = folder / "history.sqlite";
    const fs::path wal = history.string() + "-wal";
    const fs::path shm = history.string() + "-shm";
    // Flushing makes the store write, so SQLite's log and shared memory files exist beside the
    // database before the map is scanned.
    services->pipeline().history().flush();
    ASSERT_TRUE(fs::exists(wal) && fs::exists(shm));
    const int historyLocks = test::posixLocksHeld(history);
    const int shmLocks = test::posixLocksHeld(shm);
    // With no lock held to begin with, the later checks would prove nothing, so the test stops
    // here.
    ASSERT_GT(historyLocks + shmLocks, 0);

    auto& model = services->storage().diskIndex();
    model.scan();
    ASSERT_TRUE(waitUntil([&] { return model.index() != nullptr; }));
    QWidget window;
    window.resize(1200, 900);
    auto* page =
        new StorageView(storage(), desktop(), monitor->reader(), pageRequest, pages, background, &window);
    page->setTab(StorageRules::Tab::biggest);
    window.show();
    auto* biggest = qobject_cast<BiggestTab*>(page->tabContentForTests());
    ASSERT_NE(biggest, nullptr);
    QTest::keyClicks(biggest->searchFieldForTests(), QStringLiteral("history"));
    // Other tests may have left history files of their own in this home, so only those in this
    // test's folder count.
    const auto ours = [&] {
        std::vector<BiggestRules::Row> rows;
        for (const auto& r : biggest->rows())
            if (fs::path(r.path).parent_path() == folder && r.name.starts_with("history.sqlite"))
                rows.push_back(r);
        return rows;
    };
    // Three rows are expected: the database, its log and its shared memory file.
    ASSERT_TRUE(waitUntil([&] { return !biggest->searching() && ours().size() >= 3; }));
    drainEvents();
    // A read on another thread holds a lock of its own for a moment, so the counts may differ by one; a
    // closed descriptor drops every lock the process holds on that file.
    if (historyLocks > 0) {
        EXPECT_GT(test::posixLocksHeld(history), 0) << "the history's locks are still held";
    }
    if (shmLocks > 0) {
        EXPECT_GT(test::posixLocksHeld(shm), 0) << "the shared memory's locks are still held";
    }

    // Another program opens and closes the history: it must see it in use and keep the log.
    ASSERT_TRUE(runKorvOn(history));
    // SQLite removes the log when the last connection closes. It survives the second program only
    // if that program could see this process's locks.
    EXPECT_TRUE(fs::exists(wal));
    EXPECT_TRUE(fs::exists(shm));

    // Ticked and confirmed, the files stay, each with the reason.
    biggest->trash(ours());
    EXPECT_TRUE(fs::exists(history) && fs::exists(wal) && fs::exists(shm));
    // One line for each of the three files, so none is passed over in silence.
    ASSERT_EQ(biggest->failures().size(), 3u);
    for (const auto& line : biggest->failures())
        EXPECT_NE(line.find(": Korvista's own data, in use."), std::string::npos) << line;
}

namespace {

// Returns the visible button with exactly this text, or null. A hidden button counts as absent,
// which lets the tests check that something is not offered.
QPushButton* buttonNamedForTests(QWidget* in, const QString& text) {
    for (auto* b : in->findChildren<QPushButton*>())
        if (b->text() == text && b->isVisible()) return b;
    return nullptr;
}

}  // namespace

// Takes one app through the whole tab: scan, opening its row, moving its cache away, an uninstall
// that stops because the app still runs, and one that goes through.
TEST_F(StorageFixture, AppsScanTicksMovesCachesAndUninstallsWhenTheAppHasQuit) {
    const fs::path home = homeDir();
    const fs::path appImage = home / "Applications/Tool.AppImage";
    fs::create_directories(appImage.parent_path());
    std::ofstream(appImage) << std::string(40'000, 't');
    fs::create_directories(home / ".cache/Tool");
    // The cache and settings folders bear the app's name, so the scan can count them as its own.
    std::ofstream(home / ".cache/Tool/blob") << std::string(200'000, 'c');
    fs::create_directories(home / ".config/Tool");
    std::ofstream(home / ".config/Tool/settings.ini") << "x=1";
    // Shared with the scanner factory below, so the tree with the desktop entry lives as long as a
    // scanner can still be made from it.
    auto tree = std::make_shared<test::TempTree>();
    tree->file("/usr/share/applications/tool.desktop",
               "[Desktop Entry]\nType=Application\nName=Tool\nExec=" + appImage.string() + "\n");
    // Only the list of installed apps comes from the small tree; the program and its folders are
    // real files in the test home. The factory is set before the page is built, so its scan uses
    // it.
    makeStorageScanner = [tree, home] {
        StorageScanner::Sources s;
        s.entries =
            std::make_shared<platform::AppEntries>(tree->root(), std::vector<std::string>{"/usr/share"});
        s.locator = platform::makeLinuxProgramLocator(platform::FsRoot::system());
        s.root = platform::FsRoot::system();
        s.home = home;
        s.dataHome = home / ".local/share";
        s.cacheHome = home / ".cache";
        s.configHome = home / ".config";
        return std::make_shared<StorageScanner>(s);
    };

    QWidget window;
    window.resize(1100, 900);
    auto* page =
        new StorageView(storage(), desktop(), monitor->reader(), pageRequest, pages, background, &window);
    page->setTab(StorageRules::Tab::apps);
    window.show();
    auto* apps = qobject_cast<AppsTab*>(page->tabContentForTests());
    ASSERT_NE(apps, nullptr);
    // Nothing listed before the first scan.
    EXPECT_EQ(buttonNamedForTests(apps, QStringLiteral("Select all caches")), nullptr);
    ASSERT_NE(buttonNamedForTests(apps, QStringLiteral("Scan apps")), nullptr);
    buttonNamedForTests(apps, QStringLiteral("Scan apps"))->click();
    ASSERT_TRUE(waitUntil([&] { return services->storage().storageScannedAt().has_value(); }));
    drainEvents();
    ASSERT_NE(buttonNamedForTests(apps, QStringLiteral("Scan again")), nullptr);
    const auto& list = services->storage().storage();
    const auto tool =
        std::find_if(list.begin(), list.end(), [](const AppDiskUsage& a) { return a.name == "Tool"; });
    ASSERT_NE(tool, list.end());
    // A copy, because moving and uninstalling change the list that the iterator points into.
    const AppDiskUsage toolApp = *tool;
    ASSERT_EQ(toolApp.bundlePath, std::optional<std::string>(appImage.string()));

    // A click anywhere on the app's row opens it and a second closes it.
    const auto rowOf = [&]() -> QWidget* {
        for (auto* w : apps->findChildren<QWidget*>(QStringLiteral("appRow")))
            if (w->property("appID").toString().toStdString() == toolApp.id && w->isVisible()) return w;
        return nullptr;
    };
    const auto locationRows = [&] {
        int n = 0;
        for (auto* w : apps->findChildren<QWidget*>(QStringLiteral("locationRow")))
            n += w->isVisible() ? 1 : 0;
        return n;
    };
    ASSERT_NE(rowOf(), nullptr);
    EXPECT_EQ(locationRows(), 0);
    QTest::mouseClick(rowOf(), Qt::LeftButton, {}, QPoint(rowOf()->width() / 2, rowOf()->height() / 2));
    drainEvents();
    // One visible row for each location the scan found, and none before the click.
    EXPECT_EQ(locationRows(), static_cast<int>(toolApp.locations.size()));
    // The program may be uninstalled; the settings are locked, the cache has a tick.
    ASSERT_NE(buttonNamedForTests(apps, QStringLiteral("Uninstall\u2026")), nullptr);
    // The only tick box in the tab is the cache's; a locked location has none at all.
    EXPECT_EQ(apps->findChildren<QCheckBox*>().size(), 1u);

    apps->selectAllCaches();
    const std::string cache = (home / ".cache/Tool").string();
    EXPECT_TRUE(page->appsStateForTests().selected.count(cache));
    apps->trash();
    EXPECT_FALSE(fs::exists(home / ".cache/Tool"));
    EXPECT_TRUE(page->appsStateForTests().selected.empty());
    ASSERT_TRUE(page->appsStateForTests().result);
    EXPECT_EQ(page->appsStateForTests().result->rfind("Moved ", 0), 0u) << *page->appsStateForTests().result;
    // The success line must carry no added failure, so the whole selection was moved.
    EXPECT_EQ(page->appsStateForTests().result->find("could not"), std::string::npos);

    // A copy that keeps running is asked to quit and nothing moves.
    struct Signals {
        std::vector<std::pair<std::int32_t, int>> sent;
    };
    auto sent = std::make_shared<Signals>();
    // Stands in for the system's process calls, so no real process 4242 is ever signalled. isSame
    // always agrees, which makes the app look as if it never quits.
    ProcessActions::System quitter;
    quitter.ownPID = 1;
    quitter.ownUID = 0;
    quitter.isSame = [](std::int32_t, double, bool) { return true; };
    quitter.send = [sent](std::int32_t pid, double, bool, int signal) {
        sent->sent.emplace_back(pid, signal);
        return platform::SignalResult::sent;
    };
    // Only the address is handed over, so quitter has to stay alive while an uninstall uses it.
    apps->setQuitSystemForTests(&quitter);
    ProcessSample member;
    member.pid = 4242;
    member.name = "Tool";
    member.startTime = 5000;
    SystemSnapshot running;
    // The group carries the id the scan gave the app; that is how the tab knows that this running
    // program is the one to be uninstalled.
    running.apps = {
        AppGroup(toolApp.id, "Tool", AppGroup::Kind::app, toolApp.id, toolApp.bundleID, 4242, {member})};
    deliver(running);
    deliver(running);
    // The list as it was, to show that an uninstall that was given up leaves it untouched.
    const auto before = services->storage().storage();
    apps->uninstall(toolApp);
    // One SIGTERM, a request that the program may act on in its own time. It is not followed by
    // SIGKILL, so unsaved work is not lost.
    EXPECT_EQ(sent->sent, (std::vector<std::pair<std::int32_t, int>>{{4242, SIGTERM}}));
    ASSERT_TRUE(waitUntil(
        [&] { return page->appsStateForTests().result == "Tool is still running. Quit it and try again."; }));
    EXPECT_TRUE(fs::exists(appImage));
    EXPECT_EQ(services->storage().storage(), before);

    // Once it has quit, the program and its own folders go; the outcome says so.
    deliver(SystemSnapshot{});
    // The snapshots now hold no running app, so the same call can go through.
    deliver(SystemSnapshot{});
    apps->uninstall(toolApp);
    EXPECT_TRUE(fs::exists(appImage));  // not before the wait
    ASSERT_TRUE(waitUntil([&] {
        return page->appsStateForTests().result->rfind("Uninstalled Tool: ", 0) == 0;
    })) << *page->appsStateForTests().result;
    EXPECT_FALSE(fs::exists(appImage));
    EXPECT_FALSE(fs::exists(home / ".config/Tool"));
    // The app leaves the list as part of the uninstall, without a new scan being asked for.
    EXPECT_TRUE(std::none_of(services->storage().storage().begin(), services->storage().storage().end(),
                             [&](const AppDiskUsage& a) { return a.id == toolApp.id; }));
}

// The Clean up tab over the application's guard and mover. A cache folder outside the home folder (the cache
// folder may be put anywhere) is listed with the reason it stays, and one a running program holds with that
// program: neither is ticked nor moved; after the Move to Trash the list and its line are read again from the
// disk.
TEST_F(StorageFixture, CleanUpOffersOnlyWhatMovesAndReadsTheListAgain) {
    const fs::path inside = fs::path(homeDir()) / ".cache/korv-inside";
    fs::create_directories(inside);
    std::ofstream(inside / "blob") << std::string(200'000, 'c');
    const fs::path held = fs::path(homeDir()) / ".cache/korv-held";
    fs::create_directories(held);
    std::ofstream(held / "blob") << std::string(100'000, 'c');
    // The child uses this pipe to say that it has the file open. Without it the list could be
    // gathered before the file is held.
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const std::string heldFile = (held / "blob").string();
    const pid_t holder = ::fork();
    if (holder == 0) {
        // Only system calls here: the test's other threads may have held locks at the fork.
        ::prctl(PR_SET_NAME, "korv-holder", 0, 0, 0);
        // The descriptor is never closed, so the file stays in use as long as the child lives; the
        // byte sent tells whether opening it worked.
        const char ok = ::open(heldFile.c_str(), O_RDONLY) >= 0 ? 1 : 0;
        (void)!::write(ready[1], &ok, 1);
        // Waits for signals for ever and never returns into the test's own code; the child ends
        // when it is killed.
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char holding = 0;
    // Blocks until the child has reported. The parent has closed its writing end, so a child that
    // dies early gives an end of file here instead of a wait without end.
    const bool holds = ::read(ready[0], &holding, 1) == 1 && holding == 1;
    ::close(ready[0]);
    // Ends the child and collects it when the test leaves its scope. It is set up before the
    // assertion on holds, so a failure there leaves no process behind.
    struct Reap {
        pid_t pid;
        ~Reap() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reap{holder};
    ASSERT_TRUE(holds);
    // Created beside the home folder, not in it, so that the cache folder made inside lies where
    // the guard refuses to move anything.
    test::ScratchDir elsewhere(fs::path(homeDir()).parent_path().string());
    const fs::path outside = elsewhere.folder("cache/korv-outside");
    std::ofstream(outside / "blob") << std::string(300'000, 'c');
    auto measured = std::make_shared<std::atomic<int>>(0);
    // Replaces the measuring step with one that lists these three folders and counts its calls. It
    // has to be set before the tab is built, as the model gets its environment then.
    cleanupEnvironment = [&, measured](CleanupModel::Environment& e) {
        e.measure = [inside, outside, held, measured](const SystemDataBreakdown::IsCancelled&,
                                                      const SystemDataBreakdown::Progress&) {
            ++*measured;
            SystemDataBreakdown::Group caches{"caches", "Caches", Safety::safeToClear, {}};
            // The size is read from the disk at each call, so a second gathering reports what the
            // folder takes then. All three are marked as clearable: what keeps two of them back is
            // the guard, not their kind.
            for (const auto& folder : {inside, outside, held})
                caches.items.push_back({"sd:cache:" + folder.filename().string(),
                                        folder.filename().string(),
                                        folder.string(),
                                        {folder},
                                        CleanupPlan::allocatedSize(folder),
                                        Safety::safeToClear,
                                        "Rebuilt when needed.",
                                        std::nullopt});
            return std::vector<SystemDataBreakdown::Group>{caches};
        };
    };
    CleanupTab tab(storage(), desktop(), false);
    tab.resize(900, 640);
    tab.show();
    auto& model = tab.model();
    // All three are needed: a gathering has finished, none is running, and no move is under way.
    // After the move the first alone would already be true from the earlier gathering.
    const auto gathered = [&] { return model.hasGathered() && !model.progress() && !model.isTrashing(); };
    model.gather(storage().storage());
    ASSERT_TRUE(waitUntil(gathered));
    drainEvents();
    ASSERT_EQ(model.entries().size(), 3u);
    // Finds a row by one of its labels' exact text; null once the row is gone.
    const auto rowOf = [&](const std::string& title) -> QWidget* {
        for (auto* row : tab.findChildren<QWidget*>(QStringLiteral("cleanupRow")))
            for (auto* label : row->findChildren<QLabel*>())
                if (label->text().toStdString() == title) return row;
        return nullptr;
    };
    const auto noteOf = [](QWidget* row) {
        std::vector<std::string> texts;
        for (auto* label : row->findChildren<QLabel*>()) texts.push_back(label->text().toStdString());
        return texts;
    };
    QWidget* away = rowOf("korv-outside");
    ASSERT_NE(away, nullptr);
    // Disabled as well as unticked, so the user cannot tick it by hand either. The same holds for
    // the folder in use below.
    EXPECT_FALSE(away->findChild<QCheckBox*>()->isEnabled());
    EXPECT_FALSE(away->findChild<QCheckBox*>()->isChecked());
    const auto awayTexts = noteOf(away);
    EXPECT_NE(std::find(awayTexts.begin(), awayTexts.end(), std::string(CleanupPlan::refusedReason)),
              awayTexts.end());
    QWidget* inUse = rowOf("korv-held");
    ASSERT_NE(inUse, nullptr);
    EXPECT_FALSE(inUse->findChild<QCheckBox*>()->isEnabled());
    EXPECT_FALSE(inUse->findChild<QCheckBox*>()->isChecked());
    const auto heldTexts = noteOf(inUse);
    // The name is the one the child gave itself, and the path is shortened with ~, so the user can
    // see which program to close.
    EXPECT_NE(std::find(heldTexts.begin(), heldTexts.end(), "In use by korv-holder (~/.cache/korv-held)"),
              heldTexts.end());
    ASSERT_NE(rowOf("korv-inside"), nullptr);
    EXPECT_TRUE(rowOf("korv-inside")->findChild<QCheckBox*>()->isChecked());
    // Measured before the move, while the folder still exists.
    const uint64_t insideBytes = CleanupPlan::allocatedSize(inside);
    const uint64_t outsideBytes = CleanupPlan::allocatedSize(outside);
    // Only the folder that can go is ticked to begin with, so the amount offered is its size and
    // not that of all three.
    EXPECT_EQ(model.tickedBytes(), insideBytes);
    keepPicture(tab, "cleanup-before.png");

    tab.confirmMove();
    // The summary may be there while the list is still being gathered again, so both are waited
    // for.
    ASSERT_TRUE(waitUntil([&] { return model.summary() && gathered(); }));
    drainEvents();
    EXPECT_FALSE(fs::exists(inside));
    EXPECT_TRUE(fs::exists(outside / "blob"));
    EXPECT_TRUE(fs::exists(held / "blob"));
    EXPECT_EQ(model.summary()->count, 1u);
    // The two folders that stay are no failures: they were never ticked, so no move was tried.
    EXPECT_TRUE(model.summary()->failures.empty());
    EXPECT_EQ(measured->load(), 2) << "the list is read again after the move";
    ASSERT_EQ(model.entries().size(), 2u);
    // The sum covers the two folders left, and nothing is ticked because neither can be moved. A
    // line kept from before the move would still say 3 things.
    const std::string line = "2 things found, " +
                             Format::storage(outsideBytes + CleanupPlan::allocatedSize(held)) + " in all. " +
                             Format::storage(0) + " is ticked.";
    bool shown = false;
    for (auto* label : tab.findChildren<QLabel*>()) shown = shown || label->text().toStdString() == line;
    EXPECT_TRUE(shown) << line;
    keepPicture(tab, "cleanup-after.png");
}

TEST(StorageWidgetsDivider, RowDividersAreTheSeparatorAtTheirOpacity) {
    qtApp();
    // The look found at the start is remembered and put back at the end, since it is shared by the
    // whole process.
    const bool wasDark = ViewPalette::isDark();
    ViewPalette::apply(false);
    const QColor separator = ViewPalette::current().separator;
    for (const double opacity : {0.4, 1.0}) {
        QWidget white;
        white.setAutoFillBackground(true);
        QPalette p = white.palette();
        p.setColor(QPalette::Window, Qt::white);
        white.setPalette(p);
        // Five rows of pixels with the line on the middle one, so there is plain background above
        // and below to compare with.
        white.resize(40, 5);
        auto* line = StorageWidgets::divider(&white, opacity);
        line->setGeometry(0, 2, 40, 1);
        const QImage image = white.grab().toImage();
        // The separator (black at its own alpha) at that opacity over white.
        const double expected = 255 * (1 - separator.alphaF() * opacity);
        EXPECT_NEAR(image.pixelColor(20, 2).red(), expected, 3) << opacity;
        EXPECT_EQ(image.pixelColor(20, 0).red(), 255) << "one pixel high";
    }
    ViewPalette::apply(wasDark);
}
