#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <filesystem>
#include <fstream>

#include "App/AppTestSupport.hpp"
#include "Korvista/App/Updates.hpp"
#include "Korvista/App/WidgetPublisher.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "Support/TestEnv.hpp"
#include "WidgetData/WidgetStore.hpp"

using namespace korvista;
using namespace korvista::test;
namespace fs = std::filesystem;

namespace {
fs::path freshFolder(const char* name) {
    auto folder = fs::path(homeDir()) / name;
    fs::create_directories(folder);
    return folder;
}

// A snapshot in which the widget program of user `uid` runs.
SystemSnapshot withWidgetProgram(double date, std::uint32_t uid) {
    SystemSnapshot s = snapshotAt(date);
    AppGroup group;
    group.id = "tool:KorvistaWidgets";
    group.processes.emplace_back(4242, 1, uid, "KorvistaWidgets", std::nullopt, date - 1);
    s.apps.push_back(group);
    return s;
}
}  // namespace

TEST(WidgetPublisher, WritesOnTheScheduleAndAfterWidgetsAppear) {
    qtApp();
    const auto file = freshFolder("widgets-a") / "group" / "widget-snapshot.json";
    std::function<void(bool)> pendingAnswer;
    int checks = 0;
    WidgetPublisher publisher(file, [&](std::function<void(bool)> answer) {
        ++checks;
        pendingAnswer = std::move(answer);
    });
    int writes = 0;
    QObject::connect(&publisher, &WidgetPublisher::written, [&](bool ok) { writes += ok; });

    publisher.handle(snapshotAt(1000));
    ASSERT_TRUE(waitUntil([&] { return writes == 1; }));
    EXPECT_EQ(checks, 1);
    const auto written = WidgetStore::read(file);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->date, 1000);

    publisher.handle(snapshotAt(1070));
    drainEvents();
    publisher.waitForWritesForTests();
    drainEvents();
    EXPECT_EQ(writes, 1) << "no answer about widgets yet: one write only";

    pendingAnswer(true);  // the answer arrives from another thread in real use
    drainEvents();
    publisher.handle(snapshotAt(1072));
    ASSERT_TRUE(waitUntil([&] { return writes == 2; }));
    EXPECT_EQ(WidgetStore::read(file)->date, 1072);
}

// The widget program of this user shows among the sampled processes as soon as it starts: the file is written
// at that sample, not at the next check minutes later (widgets said "Not running" until then). Another user's
// widget program does not count.
TEST(WidgetPublisher, TheWidgetProgramIsFedAsSoonAsItAppears) {
    qtApp();
    const auto file = freshFolder("widgets-appear") / "widget-snapshot.json";
    int checks = 0;
    WidgetPublisher publisher(file, [&](std::function<void(bool)> answer) {
        ++checks;
        answer(false);  // no widgets at launch
    });
    int writes = 0;
    QObject::connect(&publisher, &WidgetPublisher::written, [&](bool ok) { writes += ok; });
    publisher.handle(snapshotAt(1000));
    ASSERT_TRUE(waitUntil([&] { return writes == 1 && publisher.schedule().hasWidgets == false; }));

    publisher.handle(withWidgetProgram(1010, ::getuid() + 1));
    publisher.handle(snapshotAt(1020));
    drainEvents();
    publisher.waitForWritesForTests();
    drainEvents();
    EXPECT_EQ(writes, 1) << "nothing to feed yet";

    publisher.handle(withWidgetProgram(1030, ::getuid()));
    ASSERT_TRUE(waitUntil([&] { return writes == 2; }));
    EXPECT_EQ(WidgetStore::read(file)->date, 1030);
    EXPECT_EQ(checks, 1) << "no check was due";
}

// The application's publisher has no check of its own: the sampled processes, which are the whole process
// table, answer each due check, so a widget program that quit stops the writes at the next check (they went
// on every minute for good).
TEST(WidgetPublisher, WithoutACheckTheSampledProcessesAnswerIt) {
    qtApp();
    const auto file = freshFolder("widgets-sampled") / "widget-snapshot.json";
    WidgetPublisher publisher(file);
    int writes = 0;
    QObject::connect(&publisher, &WidgetPublisher::written, [&](bool ok) { writes += ok; });
    const auto handle = [&](const SystemSnapshot& s) {
        publisher.handle(s);
        drainEvents();
        publisher.waitForWritesForTests();
        drainEvents();
    };
    handle(withWidgetProgram(1000, ::getuid()));
    EXPECT_EQ(publisher.schedule().hasWidgets, true);
    handle(withWidgetProgram(1070, ::getuid()));
    EXPECT_EQ(writes, 2);

    const double nextCheck = 1000 + publisher.schedule().checkInterval;
    handle(snapshotAt(nextCheck));
    EXPECT_EQ(publisher.schedule().hasWidgets, false) << "the widget program quit";
    const int before = writes;
    handle(snapshotAt(nextCheck + 70));
    handle(snapshotAt(nextCheck + 140));
    EXPECT_EQ(writes, before) << "nothing reads the file";
}

TEST(WidgetPublisher, FailedWriteIsReportedAndIdlePublisherRegistersNothing) {
    qtApp();
    const auto folder = freshFolder("widgets-b");
    std::ofstream(folder / "blocker") << "a file where a folder should be";
    WidgetPublisher publisher(folder / "blocker" / "widget-snapshot.json");
    std::optional<bool> result;
    QObject::connect(&publisher, &WidgetPublisher::written, [&](bool ok) { result = ok; });
    publisher.handle(snapshotAt(1000));
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);

    WidgetPublisher idle(std::nullopt);
    MemoryDefaults defaults;
    Monitor monitor(std::make_shared<FakeSampler>(), std::make_unique<FakeSamplerQueue>(), defaults,
                    Clock::system());
    idle.attach(monitor);
    EXPECT_EQ(monitor.reader().observerCountForTests(), 0u);
}

TEST(WidgetPublisher, IconsAreRenderedOncePerApp) {
    qtApp();
    WidgetPublisher publisher(freshFolder("widgets-c") / "widget-snapshot.json");
    int renders = 0;
    publisher.setIconSource([&](const AppGroup&) {
        ++renders;
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(Qt::red);
        return image;
    });
    AppGroup tool;
    tool.id = "tool:x";
    EXPECT_FALSE(publisher.iconPNG(tool)) << "no desktop entry, no icon";
    AppGroup app;
    app.id = "/usr/share/applications/x.desktop";
    app.bundlePath = app.id;
    const auto png = publisher.iconPNG(app);
    ASSERT_TRUE(png);
    const QImage decoded = QImage::fromData(
        QByteArray(reinterpret_cast<const char*>(png->data()), static_cast<qsizetype>(png->size())), "PNG");
    EXPECT_EQ(decoded.size(), QSize(64, 64));
    publisher.iconPNG(app);
    EXPECT_EQ(renders, 1);
}

TEST(Updates, TheCheckSaysWhereUpdatesComeFrom) {
    qtApp();
    EXPECT_TRUE(Updates::message().contains("package manager"));
    // The check's box tells more than the line under the button: the version that is installed.
    QCoreApplication::setApplicationVersion(QStringLiteral("9.8.7"));
    EXPECT_TRUE(Updates::checkText().startsWith("Korvista 9.8.7 is installed."));
    EXPECT_FALSE(Updates::checkText().contains(Updates::message()));
    QCoreApplication::setApplicationVersion(QString());
}
