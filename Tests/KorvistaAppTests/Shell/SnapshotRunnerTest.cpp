/*
 * Checks SnapshotRunner at three levels: one call of render, a whole run set up by environment
 * variables, and the filming of a window. The renders are callbacks that note their calls in a
 * shared list, so order and arguments can be compared, while the pictures are read back from disk
 * for their pixel sizes. A whole run needs its variables set before runIfRequested and an event
 * loop afterwards, which the run itself ends. Filming uses a queue of waits and a manual clock
 * instead, so it finishes without real waiting.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QWidget>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "App/AppFixture.hpp"
#include "App/AppTestSupport.hpp"
#include "Korvista/Shell/SnapshotRunner.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "Support/LogCapture.hpp"
#include "Support/TestEnv.hpp"

namespace korvista {
namespace {

namespace fs = std::filesystem;

// Emptied first because the same name can come round twice: the settings test uses "renders" for
// both of its passes, and pictures left by the first would satisfy the size checks of the second.
fs::path freshFolder(const std::string& name) {
    const fs::path folder = fs::path(test::homeDir()) / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Encoded in memory, since the share card render hands back PNG bytes and not an image. The fill
// matters because a new QImage has uninitialised pixels.
QByteArray pngOf(QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::gray);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

// The renders run in their fixed order whatever order their owners were set up in; the settings panes are
// drawn one by one at 640 × 620 points with the stored pane borrowed and given back.
TEST(SnapshotRunner, RendersInTheirFixedOrderAndGivesTheSettingsPaneBack) {
    test::qtApp();
    for (const auto& before : {std::optional<std::string>("units"), std::optional<std::string>()}) {
        SCOPED_TRACE(before.value_or("none stored"));
        const fs::path folder = freshFolder("renders");
        MemoryDefaults defaults;
        if (before) defaults.setString("settingsTab", *before);
        std::vector<std::string> calls;
        SnapshotRunner::Renders r;
        r.widgetImages = [&](const std::string& f) { calls.push_back("widgets " + f); };
        r.otherMacs = [&](const std::string& f) { calls.push_back("othermacs " + f); };
        r.notch = [&](const std::string& f) { calls.push_back("notch " + f); };
        r.shareCard = [&](bool dark) {
            calls.push_back(dark ? "card dark" : "card light");
            return dark ? QByteArray() : pngOf({40, 30});  // the dark card could not be drawn
        };
        r.defaults = &defaults;
        r.settingsWindow = [&] {
            // The stored pane is read at the moment the window is asked for, so the list shows
            // that each tag was stored before its window was made. "-" would mean that nothing was
            // stored.
            calls.push_back("settings " + defaults.getString("settingsTab").value_or("-"));
            auto window = std::make_unique<QWidget>();
            // Smaller than 640 × 620, so the expected picture size can't come from the window's
            // own minimum.
            window->setMinimumSize(300, 200);
            return window;
        };
        r.widgetGallery = [&](bool dark, const std::string& path) {
            calls.push_back(std::string(dark ? "gallery dark " : "gallery light ") + path);
        };
        r.panelTabs = [&](const std::string& f) { calls.push_back("panel " + f); };

        const std::string f = folder.string();
        SnapshotRunner::render(r, f);

        const std::vector<std::string> expected{"panel " + f,
                                                "gallery light " + f + "/widgets-light.png",
                                                "gallery dark " + f + "/widgets-dark.png",
                                                "settings general",
                                                "settings menuBar",
                                                "settings panel",
                                                "settings window",
                                                "settings units",
                                                "settings performance",
                                                "settings sharing",
                                                "settings updates",
                                                "card light",
                                                "card dark",
                                                "notch " + f,
                                                "othermacs " + f,
                                                "widgets " + f};
        EXPECT_EQ(calls, expected);
        for (const char* tag :
             {"general", "menuBar", "panel", "window", "units", "performance", "sharing", "updates"}) {
            const QImage image(QString::fromStdString(f + "/settings-" + tag + ".png"));
            // Two pixels to the point: 640 × 2 = 1280 and 620 × 2 = 1240.
            EXPECT_EQ(image.size(), QSize(1280, 1240)) << tag;
        }
        // The card's bytes are already a finished picture, so it stays 40 × 30 and is not doubled
        // like the panes.
        EXPECT_EQ(QImage(QString::fromStdString(f + "/sharecard-light.png")).size(), QSize(40, 30));
        // Empty bytes mean no card, and then no file is left, not even an empty one.
        EXPECT_FALSE(fs::exists(folder / "sharecard-dark.png"));
        // The last pane drawn is "updates", so reading that here would mean the borrowed setting
        // was not given back. With nothing stored before, the pane reads "general".
        EXPECT_EQ(defaults.getString("settingsTab"), before.value_or("general"));
    }
}

// The variables of one run, set for its length.
struct RunVariables {
    // setenv copies its strings, so a value has to live only through this constructor. The names
    // are used again in the destructor and must live as long as the object.
    explicit RunVariables(std::vector<std::pair<const char*, const char*>> values)
        : values_(std::move(values)) {
        for (const auto& [name, value] : values_) ::setenv(name, value, 1);
    }
    ~RunVariables() {
        // The names are removed, not set back to an earlier value, so the next run starts without
        // them.
        for (const auto& [name, value] : values_) ::unsetenv(name);
    }
    std::vector<std::pair<const char*, const char*>> values_;
};

// A run from launch to quit. The tray's line is written in every run, the film's too; a run that resized the
// main window gives it its frame back at the end; an empty KORVISTA_SNAPSHOTS is the root's folder, so the
// run goes on and every path is "/" and a name. (Before, an empty folder ended the run writing nothing, the
// frame stayed at the captures' size and a film run had no tray line.)
TEST(SnapshotRunner, ARunLogsTheTrayAndPutsTheWindowsFrameBack) {
    test::AppFixture app;
    QWidget window;
    window.setWindowTitle(QStringLiteral("Korvista"));
    window.setGeometry(50, 60, 400, 300);
    window.show();
    {
        // Declared before the runner, so the variables outlast it, and the block's end clears them
        // for the film run below. The size asked for differs from the window's 400 × 300, which
        // makes both the change and the return visible.
        RunVariables run({{"KORVISTA_SNAPSHOTS", ""},
                          {"KORVISTA_PAGES", ""},
                          {"KORVISTA_WARMUP", "0"},
                          {"KORVISTA_WINDOW_SIZE", "300x200"}});
        SnapshotRunner runner(*app.services, app.pageRequest);
        std::vector<std::string> calls;
        QSize during;
        SnapshotRunner::Renders r;
        r.logStatusItems = [&] { calls.push_back("tray line"); };
        r.notch = [&](const std::string& folder) {
            calls.push_back("notch into \"" + folder + "\"");
            // Taken inside the render, because the frame is back to its old size by the time exec
            // returns.
            during = window.size();
        };
        runner.setRenders(r);
        runner.runIfRequested();
        QCoreApplication::exec();  // until the run asks the application to quit
        test::drainEvents();
        // The tray line comes before the captures, and the folder arrives as the empty string it
        // was set to.
        EXPECT_EQ(calls, (std::vector<std::string>{"tray line", "notch into \"\""}));
        EXPECT_EQ(during, QSize(300, 200));
        EXPECT_EQ(window.geometry(), QRect(50, 60, 400, 300));
    }
    window.setWindowTitle(QStringLiteral("another window"));
    {
        const fs::path folder = freshFolder("film-run");
        RunVariables run({{"KORVISTA_SNAPSHOTS", folder.c_str()},
                          {"KORVISTA_PAGES", ""},
                          {"KORVISTA_WARMUP", "0"},
                          {"KORVISTA_FILM", "1"}});
        SnapshotRunner runner(*app.services, app.pageRequest);
        int lines = 0;
        SnapshotRunner::Renders r;
        r.logStatusItems = [&] { ++lines; };
        r.notch = [&](const std::string&) { ADD_FAILURE() << "a film run makes no captures"; };
        runner.setRenders(r);
        runner.runIfRequested();
        QCoreApplication::exec();
        EXPECT_EQ(lines, 1);
    }
}

// The film's wiring: a finder scripted to fail at once, waits run at once on a manual clock.
struct FilmRig {
    ManualClock clock;
    std::deque<std::pair<double, std::function<void()>>> waits;
    std::vector<double> waited;
    int pageShown = 0, starts = 0;
    bool done = false;
    QWidget* window = nullptr;

    SnapshotRunner::FilmEnvironment environment(std::optional<std::string> lead) {
        SnapshotRunner::FilmEnvironment env;
        env.showGPUPage = [this] { ++pageShown; };
        env.mainWindow = [this] { return window; };
        env.finderRunning = [] { return false; };
        env.startFinder = [this] { ++starts; };
        env.clock = &clock;
        // Only queues the step. Calling it here would nest each frame's step inside the one before
        // it.
        env.after = [this](double seconds, std::function<void()> next) {
            waits.emplace_back(seconds, std::move(next));
        };
        env.lead = std::move(lead);
        return env;
    }
    void run(const std::string& folder, std::optional<std::string> lead) {
        // The callbacks hold this rig's address, so the rig must outlive the film. The call
        // returns once its first wait is queued, or with none queued when there is nothing to
        // film, and the loop below does the rest.
        SnapshotRunner::film(folder, environment(std::move(lead)), [this] { done = true; });
        while (!waits.empty()) {
            // Moved out and popped before it is called, because the step may queue another wait in
            // the same deque.
            auto [seconds, next] = std::move(waits.front());
            waits.pop_front();
            waited.push_back(seconds);
            // The clock moves before the step runs, so the step sees its wait as having passed.
            clock.advance(seconds);
            next();
        }
    }
};

TEST(SnapshotRunner, FilmsTheWindowAtTwiceItsSizeAndLogsTheRun) {
    test::qtApp();
    const fs::path folder = freshFolder("film");
    QWidget window;
    // The window is never shown, so the frames have to be drawn without it being on screen.
    window.resize(90, 60);
    FilmRig rig;
    rig.window = &window;
    test::LogCapture log;
    rig.run(folder.string(), "0.5");

    EXPECT_TRUE(rig.done);
    EXPECT_EQ(rig.pageShown, 1);
    EXPECT_EQ(rig.waited.front(), 2) << "the page gets 2 s before the first frame";
    EXPECT_EQ(rig.starts, 1);
    // Both lines name frame 8 because finderRunning answers false from the start: the result is
    // there as soon as the run is looked at.
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{"film: run starts at frame 8", "film: result at frame 8"}));
    std::size_t frames = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        (void)entry;
        ++frames;
    }
    // A lower bound of 83: the 8 frames of the lead and at least 75 from the start of the run on.
    EXPECT_GE(frames, 8u + 75u);
    for (std::size_t i = 0; i < frames; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%05zu.png", i);
        // The names are built from the count, so 83 files must be frame-00000 to frame-00082. A
        // gap gives a null image of size 0 × 0 and fails here. Each frame is 90 × 60 doubled.
        ASSERT_EQ(QImage(QString::fromStdString((folder / name).string())).size(), QSize(180, 120)) << name;
    }
}

TEST(SnapshotRunner, NoMainWindowFilmsNothing) {
    test::qtApp();
    const fs::path folder = freshFolder("film-none");
    FilmRig rig;
    test::LogCapture log;
    rig.run(folder.string(), std::nullopt);
    // The rig's window stays null, yet the film must still report its end, or a run waiting for it
    // would never quit.
    EXPECT_TRUE(rig.done);
    EXPECT_EQ(rig.starts, 0);
    EXPECT_TRUE(log.texts().empty());
    EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
}  // namespace korvista
