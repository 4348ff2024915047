// The Other Computers page, its sheets and the Sharing pane, built offscreen; the pictures are kept for a
// person to look at when KORVISTA_TEST_PNGS names a folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "App/AppFixture.hpp"
#include "App/AppTestSupport.hpp"
#include "App/DesktopRig.hpp"
#include "Korvista/Sharing/RemoteMachines.hpp"
#include "Korvista/Sharing/ShareServer.hpp"
#include "Korvista/Views/Components/ElidingLabel.hpp"
#include "Korvista/Views/Sharing/AddServerSheet.hpp"
#include "Korvista/Views/Sharing/MachineCard.hpp"
#include "Korvista/Views/Sharing/OtherMacsView.hpp"
#include "Korvista/Views/Sharing/PairSheet.hpp"
#include "Korvista/Views/Sharing/ShareCard.hpp"
#include "Korvista/Views/Sharing/SharingSettings.hpp"
#include "Korvista/Views/Window/ContentView.hpp"
#include "KorvistaCore/Sharing/MiniHTTPClient.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "Support/TestEnv.hpp"

using namespace korvista;
using namespace korvista::test;

namespace {

// Does nothing unless the variable is set, so no expectation may rest on it. The image has twice
// the widget's size and a device pixel ratio of 2: a 900 × 700 page gives 1800 × 1400 pixels while
// it still paints in its own coordinates.
void keep(QWidget& widget, const std::string& name) {
    const char* folder = std::getenv("KORVISTA_TEST_PNGS");
    if (folder == nullptr) return;
    std::filesystem::create_directories(folder);
    QImage image(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    // A new QImage holds undefined pixels, so the ground is filled first, or parts the widget
    // leaves unpainted would show noise.
    image.fill(ViewPalette::current().window);
    widget.render(&image);
    image.save(QString::fromStdString(std::string(folder) + "/" + name));
}

// A browser that reports what the test says, and counts how often the page started one.
struct ScriptedBrowser final : ServiceBrowser {
    explicit ScriptedBrowser(Events e) : events(std::move(e)) {}
    Events events;
};

// Visibility is asked relative to `root`, so this also works on a pane that was never shown
// itself, as in the sharing test. Labels hidden inside `root` are left out.
QStringList labels(QWidget& root) {
    QStringList out;
    for (auto* label : root.findChildren<QLabel*>())
        if (label->isVisibleTo(&root)) out << label->text();
    return out;
}

}  // namespace

// The test plays the network: it keeps a copy of the callbacks the model hands to its browser,
// fires them by hand, and waits for the page's labels to follow.
TEST(OtherMacsView, PartsSheetsAndVisibility) {
    qtApp();
    MemoryDefaults defaults;
    RemoteMachinesCore::Environment env;
    env.defaults = &defaults;
    // Declared before the model because the factory below writes to both by reference and the
    // model may call it for as long as it lives.
    int browsers = 0;
    ServiceBrowser::Events events;
    env.browser = [&](ServiceBrowser::Events e) {
        ++browsers;
        // The copy has to come before the move in the return, which leaves `e` without its
        // callbacks.
        events = e;
        return std::make_unique<ScriptedBrowser>(std::move(e));
    };
    RemoteMachines model(std::move(env));
    QMainWindow window;
    // The window owns the view. The model is declared before the window and so is destroyed after
    // it, which keeps the view's reference valid to the end.
    auto* view = new OtherMacsView(model, &window);
    window.setCentralWidget(view);
    window.resize(900, 700);
    window.show();
    // An assertion, not an expectation: `events` is filled only once the factory has run, and the
    // steps below call through it.
    ASSERT_TRUE(waitUntil([&] { return browsers == 1; })) << "shown: browsing starts";
    EXPECT_TRUE(labels(*view).contains("No other machines yet"));
    // A string_view need not end in a zero byte, so its length is passed along.
    const auto text = [](std::string_view t) {
        return QString::fromUtf8(t.data(), static_cast<int>(t.size()));
    };
    EXPECT_TRUE(labels(*view).contains(text(OtherMacsRules::emptyText)));

    // No daemon to browse with: the page no longer promises that computers show up by themselves.
    events.ready(false);
    ASSERT_TRUE(waitUntil([&] { return labels(*view).contains(text(OtherMacsRules::discoveryOffText)); }));
    EXPECT_FALSE(labels(*view).contains(text(OtherMacsRules::emptyText)));
    keep(*view, "othermacs-discovery-off.png");
    // The notice has to go away again when browsing works, not stay from the first failure.
    events.ready(true);
    ASSERT_TRUE(waitUntil([&] { return labels(*view).contains(text(OtherMacsRules::emptyText)); }));

    // The model is checked before the page, so a failure tells whether the names were lost on the
    // way in or only not shown.
    events.changed({"Studio", "Desk"});
    ASSERT_TRUE(waitUntil([&] { return model.core().discovered().size() == 2; }));
    EXPECT_TRUE(waitUntil([&] { return labels(*view).contains("Found on this network"); }));
    EXPECT_FALSE(labels(*view).contains("No other machines yet"));
    keep(*view, "othermacs-found.png");

    view->openSheet({OtherMacsRules::SheetKind::Kind::pair, "Studio", {}});
    QDialog* first = view->sheet();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(view->sheetIdForTests(), "pair-Studio");
    // The pointer is compared, not just the id: a sheet built anew would have the same id but
    // would lose a half-typed code.
    view->openSheet({OtherMacsRules::SheetKind::Kind::pair, "Studio", {}});
    EXPECT_EQ(view->sheet(), first) << "the same request keeps its sheet";
    auto* pair = qobject_cast<PairSheet*>(first);
    ASSERT_NE(pair, nullptr);
    // The space does not count as a digit: "12 345" holds five digits and keeps the button off,
    // while "123 456" holds six and turns it on.
    pair->codeFieldForTests()->setText("12 345");
    EXPECT_FALSE(pair->pairButton()->isEnabled());
    pair->codeFieldForTests()->setText("123 456");
    EXPECT_TRUE(pair->pairButton()->isEnabled());
    // `first` and `pair` must not be used from here on, as the sheet they point to is replaced.
    view->openSheet({OtherMacsRules::SheetKind::Kind::addServer, {}, {}});
    EXPECT_EQ(view->sheetIdForTests(), "addServer") << "another request replaces the sheet";
    auto* add = qobject_cast<AddServerSheet*>(view->sheet());
    ASSERT_NE(add, nullptr);
    EXPECT_FALSE(add->addButton()->isEnabled());
    add->addressFieldForTests()->setText("https://server");
    // Called directly instead of through the button. The error is waited for, as it need not be
    // there when the call returns.
    add->add(false);
    ASSERT_TRUE(waitUntil([&] { return !add->errorText().isEmpty(); }));
    EXPECT_TRUE(add->errorText().startsWith("Only http:// is supported"));
    EXPECT_TRUE(add->forceButtonForTests()->isHidden()) << "an address error offers no Add Anyway";

    // Hiding is checked at once, without waiting, so the model must learn of it during the call.
    // Showing again asks the factory for a second browser, which takes the count from 1 to 2.
    window.hide();
    EXPECT_FALSE(model.core().pageVisible());
    window.show();
    EXPECT_TRUE(waitUntil([&] { return browsers == 2; })) << "back on screen: browsing again";
    window.close();
}

// A narrow card cuts its name and subtitle at a whole character with an ellipsis; the texts stay whole.
TEST(OtherMacsView, ANarrowMachineCardEndsItsTextsInAnEllipsis) {
    qtApp();
    RemoteMachine machine;
    machine.id = "55555555-5555-4555-8555-555555555555";
    machine.name = "The build server in the basement rack";
    machine.host = "127.0.0.1";
    machine.port = 19183;
    RemoteLive live;
    live.online = true;
    // `status` is optional and starts empty, so it is created before its fields are written.
    live.status.emplace();
    live.status->model = "Workstation Tower 7";
    live.status->appVersion = "1.1.0";
    MachineCard card(machine, live, 1'750'000'000, [](MachineCard::Action) {});
    card.resize(300, card.sizeHint().height());
    card.show();
    ASSERT_TRUE(waitUntil([&] { return card.isVisible(); }));
    // Pending layout work is delivered first, as the labels shorten their texts to the width they
    // are given.
    drainEvents();
    EXPECT_TRUE(cutTexts(card).isEmpty()) << cutTexts(card).join(QStringLiteral(" | ")).toStdString();
    // The expected text comes from the rule itself. Below, text() must equal it in full, while
    // shownText() is the shortened form.
    const QString subtitle = QString::fromStdString(OtherMacsRules::subtitle(machine, live));
    // Without this flag the loop would pass when no label matched at all.
    bool found = false;
    for (auto* label : card.findChildren<ElidingLabel*>())
        if (label->text() == subtitle) {
            found = true;
            EXPECT_TRUE(label->shownText().endsWith(QChar(0x2026))) << label->shownText().toStdString();
        }
    EXPECT_TRUE(found) << "the subtitle is kept whole";
    keep(card, "othermacs-narrow-card.png");
}

// The sheets render at twice their fixed widths; a folder that does not exist gets nothing.
TEST(OtherMacsView, RendersTheSheets) {
    qtApp();
    MemoryDefaults defaults;
    RemoteMachinesCore::Environment env;
    env.defaults = &defaults;
    RemoteMachines model(std::move(env));
    std::map<std::string, QSize> sizes;
    // The callback receives each sheet with the path meant for it, and nothing is written to
    // "/folder". The size is noted inside the callback, so the sheet need not outlive it.
    OtherMacsView::renderSnapshots("/folder", model, [&](QWidget* sheet, const std::string& path) {
        sizes[path] = sheet->size();
        keep(*sheet, std::filesystem::path(path).filename().string());
    });
    ASSERT_EQ(sizes.size(), 3u);
    // A wrong file name fails here too: operator[] would add an invalid QSize, whose width is -1.
    EXPECT_EQ(sizes["/folder/othermacs-add-server.png"].width(), 460);
    EXPECT_EQ(sizes["/folder/othermacs-pair.png"].width(), 420);
    EXPECT_EQ(sizes["/folder/othermacs-add-mac.png"].width(), 420);
}

// With sharing on: the green status, the grouped code and a paired computer.
TEST(SharingSettings, ShowsStatusCodeAndPairedComputers) {
    qtApp();
    const auto secrets = std::filesystem::path(homeDir()) / "sharing-pane";
    // Computers paired in an earlier run must not be found again.
    std::filesystem::remove_all(secrets);
    ::setenv("KORVISTA_SECRETS_DIR", secrets.c_str(), 1);
    ::setenv("KORVISTA_SHARE", "1", 1);
    ::setenv("KORVISTA_SHARE_LOOPBACK", "1", 1);
    ::setenv("KORVISTA_SHARE_PORT", "0", 1);
    MemoryDefaults defaults;
    ManualClock clock;
    auto q = std::make_unique<FakeSamplerQueue>();
    Monitor monitor(std::make_shared<FakeSampler>(), std::move(q), defaults, clock);
    // The share variables are in place only for this constructor and are cleared before start(),
    // so they must be read here. The secrets folder stays set until the test ends.
    ShareServer server(defaults, monitor.reader());
    ::unsetenv("KORVISTA_SHARE");
    ::unsetenv("KORVISTA_SHARE_LOOPBACK");
    ::unsetenv("KORVISTA_SHARE_PORT");
    server.start();
    SharingSettings pane(server);
    pane.resize(520, 600);
    // The port was given as 0, so the real one is known only once the server listens.
    ASSERT_TRUE(
        waitUntil([&] { return server.core()->state().kind == MiniHTTPServer::State::Kind::listening; }));
    EXPECT_TRUE(waitUntil([&] { return pane.pairButton() != nullptr && pane.pairButton()->isEnabled(); }));
    EXPECT_TRUE(pane.toggle()->isChecked());

    server.core()->startPairing();
    // Copied now, because the second startPairing() below opens another pairing.
    const std::string code = server.core()->pairing()->code;
    const auto port = server.core()->state().port;
    const auto reply =
        MiniHTTPClient::send(MiniHTTP::Request("POST", "/v1/pair", {{"Content-Type", "application/json"}},
                                               R"({"code":")" + code + R"(","name":"Laptop"})"),
                             {"127.0.0.1", port}, "127.0.0.1:" + std::to_string(port), 5);
    // std::get throws when the reply holds something other than a response, so a failed connection
    // ends the test here.
    ASSERT_EQ(std::get<MiniHTTP::Response>(reply).status, 200);
    // A second pairing is opened so that a current code and the paired computer are on show
    // together.
    server.core()->startPairing();
    const std::string next = server.core()->pairing()->code;
    ASSERT_TRUE(waitUntil([&] { return labels(pane).contains("Laptop"); }));
    const auto shown = labels(pane);
    // The code is shown in two groups: "123456" would read "123 456".
    EXPECT_TRUE(shown.contains(QString::fromStdString(next.substr(0, 3) + " " + next.substr(3))));
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                            [](const QString& t) { return t.startsWith("Shared as “"); }));
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                            [](const QString& t) { return t.endsWith("· reading now"); }));
    keep(pane, "sharing-pane.png");

    pane.toggle()->setChecked(false);
    EXPECT_FALSE(server.core()->enabled());
    EXPECT_FALSE(server.core()->pairing()) << "switching off closes the code";
    ASSERT_NE(pane.pairButton(), nullptr);
    EXPECT_FALSE(pane.pairButton()->isEnabled());
    // Stopped while the secrets folder is still set, so the variable does not change under a
    // running server.
    server.stop();
    ::unsetenv("KORVISTA_SECRETS_DIR");
}

// The card is 2400 × 1260 opaque pixels; "Save Share Card" writes those bytes; "Copy Dashboard" puts a
// picture of the window titled "Korvista" on the clipboard.
TEST(ShareCard, RendersSavesAndCopies) {
    qtApp();
    SystemSnapshot s;
    // The ull suffix matters: 16 << 30 is 2^34, which does not fit a 32-bit int.
    s.memory.total = 16ull << 30;
    s.memory.app = 6ull << 30;
    const QByteArray png = ShareCard::pngData(s, true);
    QImage image;
    ASSERT_TRUE(image.loadFromData(png, "PNG"));
    EXPECT_EQ(image.size(), QSize(2400, 1260));
    EXPECT_FALSE(image.hasAlphaChannel());
    const auto path = std::filesystem::path(homeDir()) / "card.png";
    ASSERT_TRUE(ShareCard::exportTo(s, true, path.string()));
    QImage saved(QString::fromStdString(path.string()));
    EXPECT_EQ(saved.size(), QSize(2400, 1260));
    EXPECT_EQ(saved.pixel(10, 10), image.pixel(10, 10));
    // Mode 0644: everyone may read the card, only its owner may write it.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    EXPECT_FALSE(ShareCard::exportTo(s, true, (path.parent_path() / "missing" / "card.png").string()))
        << "a folder that is not there is a failure, not a saved card";
    // 1751292309 is 50,709 seconds after midnight UTC on 2025-06-30, which is 14:05:09. The name
    // has dots where the time has colons. The folder before the slash is not checked.
    EXPECT_NE(ShareCard::suggestedPath(1751292309, true).find("/Korvista 2025-06-30T14.05.09 dark.png"),
              std::string::npos);

    // Emptied first, or a picture left by something else would be taken for a copy.
    QApplication::clipboard()->clear();
    ShareCard::copyDashboard();
    EXPECT_TRUE(QApplication::clipboard()->image().isNull()) << "no main window: nothing copied";
    QWidget window;
    window.setWindowTitle("Korvista");
    window.resize(300, 200);
    window.show();
    ShareCard::copyDashboard();
    // Compared with a grab instead of 300 × 200, as the pixel size grows with the screen's device
    // pixel ratio.
    EXPECT_EQ(QApplication::clipboard()->image().size(), window.grab().toImage().size());
}

// An app without an icon of its own (a command-line tool) gets its symbol in the card's colour, so it reads
// on the dark card as on the light one.
TEST(ShareCard, IconsReadOnBothLooks) {
    qtApp();
    SystemSnapshot s;
    s.memory.total = 16ull << 30;
    AppGroup tool;
    tool.id = "tool:make";
    tool.name = "make";
    tool.kind = AppGroup::Kind::tool;
    tool.memory = 2ull << 30;
    s.apps = {tool};
    for (const bool dark : {false, true}) {
        QImage card;
        ASSERT_TRUE(card.loadFromData(ShareCard::pngData(s, dark), "PNG"));
        // Relative luminance: each sRGB channel is made linear, then weighted. Black gives 0 and
        // white gives 1.
        const auto luminance = [](QColor c) {
            const auto part = [](double v) {
                return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * part(c.redF()) + 0.7152 * part(c.greenF()) + 0.0722 * part(c.blueF());
        };
        // A pixel near the corner stands for the card's ground.
        const double ground = luminance(card.pixelColor(4, 4));
        // The icon's place: 40 points square at the right column's start, below its title (the card is drawn
        // at twice its size).
        double strongest = 1;
        // Covers x from 1344 to 1423 and y from 200 to 339 in image pixels.
        for (int x = 2 * 672; x < 2 * 712; ++x)
            for (int y = 2 * 100; y < 2 * 170; ++y) {
                const double l = luminance(card.pixelColor(x, y));
                // The contrast ratio, lighter over darker: white on black gives 1.05 / 0.05 = 21,
                // equal colours give 1. The strongest pixel counts, since most of the area may be
                // ground.
                strongest = std::max(strongest, (std::max(l, ground) + 0.05) / (std::min(l, ground) + 0.05));
            }
        EXPECT_GE(strongest, 3.0) << (dark ? "dark" : "light") << " card";
    }
}

// "Save Share Card" to a place nothing can be written to says so, naming the place, once the user chose it.
TEST(ShareCard, ASaveThatWroteNothingSaysSo) {
    qtApp();
    AppFixture app;
    ContentView window(app.mainWindow());
    const auto path = std::filesystem::path(homeDir()) / "no such folder" / "card.png";
    std::vector<QString> told;
    // Qt's own file dialog, which the test can answer, whatever dialogs the desktop's theme offers.
    const bool native = !QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs);
    // The attribute belongs to the whole application, so its earlier value is put back after the
    // save.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
    // The dialogs are modal: they are answered from the event loop they run.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        // Null between dialogs. qobject_cast passes null through, so such a tick does nothing.
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* files = qobject_cast<QFileDialog*>(modal)) {
            files->selectFile(QString::fromStdString(path.string()));
            // QFileDialog's accept() is protected, so it is called through QDialog, where it is
            // public; being virtual, it still runs the file dialog's version.
            static_cast<QDialog*>(files)->accept();  // the dialog's own check runs, as for a click
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            told.push_back(box->windowTitle() + ": " + box->text());
            box->accept();
        }
    });
    // Started before exportCard(), which does not return until its dialogs are answered.
    answer.start(10);
    window.exportCard(false);
    answer.stop();
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, !native);
    EXPECT_FALSE(std::filesystem::exists(path));
    // Exactly one message, and an assertion because told[0] is read next.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].startsWith(QStringLiteral("Could not save the share card: ")))
        << told[0].toStdString();
    EXPECT_TRUE(told[0].contains(QString::fromStdString(path.string()))) << told[0].toStdString();
}

// "Save Share Card" writes the card where the user chose and does nothing more: no file manager is asked, so
// none that is missing is reported.
TEST(ShareCard, SavingOnlySaves) {
    qtApp();
    if (!PrivateBus::available()) GTEST_SKIP() << "no dbus-daemon";
    DesktopRig desktop;
    ASSERT_TRUE(desktop.ready());
    AppFixture app;
    const ContentView::Environment shared = app.mainWindow();
    // The fixture's environment with only the desktop actions exchanged for the rig's. The values
    // are given by position, so they must follow the order of the members.
    ContentView window(ContentView::Environment{
        shared.monitor, shared.sampling, shared.pipeline, desktop.actions, shared.defaults, shared.appSignals,
        shared.pageRequest, shared.pages, shared.background, shared.openSettings, shared.copyDashboard,
        shared.snapshotMode});
    const auto path = std::filesystem::path(homeDir()) / "saved card.png";
    ASSERT_TRUE(window.saveCard(true, path.string()));
    // Work the save might have queued for the desktop has to run first, or the check for shown
    // files would pass too early.
    desktop.queue.settle();
    QImage saved(QString::fromStdString(path.string()));
    EXPECT_EQ(saved.size(), QSize(2400, 1260));
    const auto held = desktop.desktop.hold();
    EXPECT_TRUE(desktop.desktop.shown.empty()) << "a save is not a request to show the file";
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QMessageBox*>(w) && w->isVisible()) << w->windowTitle().toStdString();
}
