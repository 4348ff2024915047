// What the app list acts on: the row the user pressed or opened the menu on, rows that hold their places
// while the pointer is over the list, no quit on the system group, and questions that default to Cancel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPushButton>
#include <QTest>

#include "App/AppTestSupport.hpp"
#include "Korvista/Views/Components/ConfirmationBox.hpp"
#include "Korvista/Views/Processes/AppListView.hpp"
#include "Views/PaintSpy.hpp"

using namespace korvista;
using korvista::test::qtApp;

namespace {

ProcessSample process(std::int32_t pid, std::string name, double cpu) {
    ProcessSample p(pid, 1, ::getuid(), std::move(name), std::nullopt, 1000.0 + pid);
    p.cpuPercent = cpu;
    return p;
}

AppGroup group(std::string id, std::string name, AppGroup::Kind kind, std::vector<ProcessSample> processes) {
    return AppGroup(std::move(id), std::move(name), kind, std::nullopt, std::nullopt, std::nullopt,
                    std::move(processes));
}

struct Recorder {
    std::vector<std::int32_t> inspected;
    std::vector<std::string> questions;
    AppListView::Presenter presenter() {
        AppListView::Presenter p;
        p.inspect = [this](std::int32_t pid, const std::string&, QWidget*) { inspected.push_back(pid); };
        p.confirm = [this](const std::string& title, const std::string&, const std::string&) {
            questions.push_back(title);
            return false;
        };
        return p;
    }
};

void send(QWidget& widget, QEvent::Type type, QPoint at) {
    QMouseEvent event(type, at, widget.mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
}

std::vector<std::string> shownOrder(const AppListView& list) {
    std::vector<std::string> ids;
    for (const auto& app : list.apps()) ids.push_back(app->id);
    return ids;
}

AppGroup cpuApp(std::string id, double cpu) {
    ProcessSample p(700 + static_cast<std::int32_t>(id.size()), 1, ::getuid(), id, std::nullopt, 1000.0);
    p.cpuPercent = cpu;
    return AppGroup(id, id, AppGroup::Kind::app, std::nullopt, std::nullopt, std::nullopt, {p});
}

SystemSnapshot apps(double busy, double editor, double idle) {
    SystemSnapshot s;
    s.apps = {cpuApp("busy", busy), cpuApp("editor", editor), cpuApp("idle", idle)};
    return s;
}

}  // namespace

// A double click inspects the process pressed first, even when a new sample moved another process under the
// pointer before the second press.
TEST(AppListActions, ADoubleClickInspectsThePressedProcessAfterTheRowsMoved) {
    qtApp();
    Recorder recorder;
    AppListView list(Metric::cpu, std::nullopt, recorder.presenter());
    list.resize(640, 400);

    SystemSnapshot before;
    before.apps = {group("busy", "Busy", AppGroup::Kind::app, {process(500, "busy", 90)}),
                   group("editor", "Editor", AppGroup::Kind::app,
                         {process(700, "editor", 50), process(701, "helper", 10)})};
    list.setSnapshot(before);
    list.toggle("editor");
    ASSERT_EQ(shownOrder(list), (std::vector<std::string>{"busy", "editor"}));
    // Rows: Busy, Editor, editor (700), helper (701). Find the height where a still list inspects 700.
    const auto doubleClick = [&](int at) {
        send(list, QEvent::MouseButtonPress, {200, at});
        send(list, QEvent::MouseButtonRelease, {200, at});
        send(list, QEvent::MouseButtonDblClick, {200, at});
        send(list, QEvent::MouseButtonRelease, {200, at});
    };
    int y = -1;
    for (int probe = 0; probe < list.height() && y < 0; ++probe) {
        recorder.inspected.clear();
        doubleClick(probe);  // on an app row this expands and collapses it again
        if (recorder.inspected == std::vector<std::int32_t>{700}) y = probe;
    }
    ASSERT_GE(y, 0) << "no row of the editor process";
    recorder.inspected.clear();

    // First press on the editor process; the busy app then ends, so every row moves up one and the helper
    // comes under the pointer before the second press.
    send(list, QEvent::MouseButtonPress, {200, y});
    send(list, QEvent::MouseButtonRelease, {200, y});
    SystemSnapshot after;
    after.apps = {group("editor", "Editor", AppGroup::Kind::app,
                        {process(700, "editor", 50), process(701, "helper", 10)})};
    list.setSnapshot(after);
    send(list, QEvent::MouseButtonDblClick, {200, y});
    send(list, QEvent::MouseButtonRelease, {200, y});
    EXPECT_EQ(recorder.inspected, (std::vector<std::int32_t>{700}));
}

// While the pointer is over the list, a new ranking leaves the rows in place; once it leaves, they re-sort.
TEST(AppListActions, RowsHoldTheirPlacesWhileThePointerIsOverTheList) {
    qtApp();
    AppListView list(Metric::cpu, std::nullopt);
    list.resize(640, 400);
    SystemSnapshot s;
    s.apps = {group("a", "A", AppGroup::Kind::app, {process(10, "a", 30)}),
              group("b", "B", AppGroup::Kind::app, {process(11, "b", 20)})};
    list.setSnapshot(s);
    ASSERT_EQ(shownOrder(list), (std::vector<std::string>{"a", "b"}));

    send(list, QEvent::MouseMove, {200, 5});
    s.apps[1] = group("b", "B", AppGroup::Kind::app, {process(11, "b", 80)});  // B is now the busier
    s.apps.push_back(group("c", "C", AppGroup::Kind::app, {process(12, "c", 99)}));
    list.setSnapshot(s);
    EXPECT_EQ(shownOrder(list), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_DOUBLE_EQ(AppListRules::value(Metric::cpu, *list.apps()[1]).value_or(0), 80)
        << "the figures still update";

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&list, &leave);
    EXPECT_EQ(shownOrder(list), (std::vector<std::string>{"c", "b", "a"}));
}

// A press where the quit button of a row would be asks to quit that app, but never the system group's.
TEST(AppListActions, TheSystemGroupHasNoQuitButton) {
    qtApp();
    for (const auto kind : {AppGroup::Kind::app, AppGroup::Kind::system}) {
        Recorder recorder;
        AppListView list(Metric::cpu, std::nullopt, recorder.presenter());
        list.resize(640, 400);
        SystemSnapshot s;
        s.apps = {
            group(kind == AppGroup::Kind::system ? "system" : "app", "Group", kind, {process(300, "p", 50)})};
        list.setSnapshot(s);
        // Every point of the row's right half: the button is somewhere there.
        const int middle = list.height() / 2;
        for (int x = list.width() / 2; x < list.width() && recorder.questions.empty(); ++x) {
            send(list, QEvent::MouseMove, {x, middle});
            send(list, QEvent::MouseButtonPress, {x, middle});
            send(list, QEvent::MouseButtonRelease, {x, middle});
        }
        if (kind == AppGroup::Kind::system)
            EXPECT_TRUE(recorder.questions.empty());
        else
            EXPECT_EQ(recorder.questions, (std::vector<std::string>{"Quit Group?"}));
    }
}

// Every destructive question's dialog has Cancel as its default button and its Escape answer.
TEST(AppListActions, EveryQuestionDefaultsToCancel) {
    qtApp();
    const auto p = process(812, "editor", 0);
    const auto app = group("x", "Mail", AppGroup::Kind::app, {p});
    for (const auto& question :
         {AppListRules::QuitRequest{p, false}.confirmation(),
          AppListRules::QuitRequest{app, true}.confirmation(), AppListRules::pauseConfirmation(p),
          AppListRules::confirmation("Stop vite?", "It stops.", "Stop")}) {
        SCOPED_TRACE(question.title);
        const auto box = confirmationBox(question);
        ASSERT_NE(box->defaultButton(), nullptr);
        EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Cancel"));
        EXPECT_EQ(box->escapeButton(), box->defaultButton());
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->text(), QString::fromStdString(question.title));
        EXPECT_EQ(box->windowTitle(), QString::fromStdString(question.action))
            << "the title bar holds the short action, not the question it would cut";
        std::vector<QString> texts;
        for (auto* b : box->buttons()) texts.push_back(b->text());
        EXPECT_NE(std::find(texts.begin(), texts.end(), QString::fromStdString(question.action)),
                  texts.end());
    }
}

// A new sample paints again only what it changed.
TEST(AppListActions, AppListPaintsTheFiguresThatChangedAndNothingElse) {
    qtApp();
    AppListView list(Metric::cpu, std::nullopt, AppListView::Presenter{});
    list.resize(640, 300);
    list.setSnapshot(apps(50, 20, 5));
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    test::settlePaints();
    test::PaintSpy spy(&list);
    const int rowHeight = list.height() / 3;

    // One figure moves: its bar and number are painted, not the names, icons or other rows.
    list.setSnapshot(apps(51, 20, 5));
    test::settlePaints();
    ASSERT_FALSE(spy.painted.isEmpty());
    EXPECT_GT(spy.painted.boundingRect().left(), list.width() / 2);
    EXPECT_LT(spy.painted.boundingRect().bottom(), rowHeight);

    // The same figures again: nothing to paint.
    spy.painted = QRegion();
    list.setSnapshot(apps(51, 20, 5));
    test::settlePaints();
    EXPECT_TRUE(spy.painted.isEmpty());

    // Another app takes the place of one: the rows showing another app are painted whole, the others keep
    // their names.
    const auto before = shownOrder(list);
    SystemSnapshot replaced = apps(51, 20, 5);
    replaced.apps[0] = cpuApp("newcomer", 51);
    list.setSnapshot(replaced);
    test::settlePaints();
    const auto after = shownOrder(list);
    ASSERT_EQ(after.size(), 3u);
    ASSERT_NE(before, after);
    for (std::size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(spy.painted.contains(QPoint(20, static_cast<int>(i) * rowHeight + rowHeight / 2)),
                  before[i] != after[i])
            << "row " << i;
}
