#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <functional>
#include <optional>
#include <vector>

#include "App/AppFixture.hpp"
#include "Korvista/Views/Components/BigNumber.hpp"
#include "Korvista/Views/Components/Card.hpp"
#include "Korvista/Views/Components/StatLine.hpp"
#include "Korvista/Views/Components/StaticTextCache.hpp"
#include "Korvista/Views/Components/TimeChart.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "Korvista/Views/Overview/ChipCards.hpp"
#include "Korvista/Views/Overview/DetailCards.hpp"
#include "Korvista/Views/Processes/AppListView.hpp"
#include "Korvista/Views/Window/ContentView.hpp"
#include "Support/TestEnv.hpp"
#include "Views/PaintSpy.hpp"

using namespace korvista;
using korvista::test::qtApp;

namespace {

QImage whiteImage(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

// Whether painting `region` alone gives, inside it, the pixels of a whole repaint (both on white).
bool partLooksAsWhole(QWidget& widget, const QImage& whole, const QRegion& region) {
    QImage part = whiteImage(widget.size());
    widget.render(&part, region.boundingRect().topLeft(), region, QWidget::RenderFlags());
    for (const QRect& r : region)
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (part.pixel(x, y) != whole.pixel(x, y)) {
                    ADD_FAILURE() << "differs at " << x << "," << y;
                    return false;
                }
    return true;
}

QImage rendered(QWidget& widget) {
    QImage image = whiteImage(widget.size());
    widget.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

ProcessSample busyProcess(std::int32_t pid, const std::string& name, double cpu) {
    ProcessSample p(pid, 1, ::getuid(), name, std::nullopt, 1);
    p.cpuPercent = cpu;
    return p;
}

AppGroup appOf(const std::string& id, std::vector<ProcessSample> processes) {
    return AppGroup(id, id, AppGroup::Kind::app, std::nullopt, std::nullopt, std::nullopt,
                    std::move(processes));
}

}  // namespace

// Laid-out texts land on the pixels QPainter's own text drawing gives, at a baseline and aligned in a box,
// in every font the lists and charts use, also when drawn again from the cache.
TEST(ViewsStaticText, DrawsWhereTheTextDrawingDraws) {
    qtApp();
    struct Case {
        QString text;
        QFont font;
        int flags;
    };
    using St = AppFont::Style;
    const std::vector<Case> cases{
        {"12.3 %", ViewFonts::style(St::body, std::nullopt, true), Qt::AlignRight | Qt::AlignVCenter},
        {"Web Browser", ViewFonts::style(St::body, AppFont::Weight::medium),
         Qt::AlignLeft | Qt::AlignVCenter},
        {"PID 4242 · alice", ViewFonts::style(St::caption2), Qt::AlignHCenter | Qt::AlignTop},
        {"-2 min", ViewFonts::size(10), Qt::AlignLeft | Qt::AlignBottom},
        {"\u2013", ViewFonts::style(St::callout, std::nullopt, true), Qt::AlignRight | Qt::AlignVCenter},
    };
    StaticTextCache cache;
    const QRectF box(6, 4, 150, 31);
    const QPointF baseline(7.5, 58);
    for (int round = 0; round < 2; ++round)
        for (const Case& c : cases) {
            const auto drawn = [&](const std::function<void(QPainter&)>& draw) {
                QImage image = whiteImage({170, 70});
                QPainter p(&image);
                p.setFont(c.font);
                draw(p);
                return image;
            };
            EXPECT_EQ(drawn([&](QPainter& p) { cache.draw(p, box, c.flags, c.text); }),
                      drawn([&](QPainter& p) { p.drawText(box, c.flags, c.text); }))
                << "in a box: " << c.text.toStdString() << " round " << round;
            EXPECT_EQ(drawn([&](QPainter& p) { cache.draw(p, baseline, c.text); }),
                      drawn([&](QPainter& p) { p.drawText(baseline, c.text); }))
                << "at a baseline: " << c.text.toStdString() << " round " << round;
        }
}

// A figure laid out once per text shows the text it was last given, sized for it.
TEST(ViewsBigNumber, ShowsItsLatestFigure) {
    qtApp();
    BigNumber moving("7 %", 28);
    // Figures that come back, as they do sample after sample, show as the first time.
    for (const char* text : {"12 %", "100 %", "3.4 GB", "\u2013", "8 %", "12 %", "3.4 GB", "7 %"}) {
        moving.setText(text);
        BigNumber fresh(text, 28);
        EXPECT_EQ(moving.sizeHint(), fresh.sizeHint()) << text;
        moving.resize(fresh.sizeHint().width() + 10, fresh.sizeHint().height());
        fresh.resize(moving.size());
        EXPECT_EQ(rendered(moving), rendered(fresh)) << text;
    }
}

// A new load repaints the bars that moved and nothing else; the bars repainted alone look as in a whole
// repaint.
TEST(ViewsCoreGrid, RepaintsOnlyTheBarsThatMoved) {
    qtApp();
    CoreGrid grid({10, 20, 30, 40}, {});
    grid.resize(320, grid.heightForWidth(320));
    grid.show();
    test::settlePaints();
    test::PaintSpy spy(&grid);

    grid.setCores({10, 20, 30, 40}, {});
    test::settlePaints();
    EXPECT_TRUE(spy.painted.isEmpty()) << "unchanged loads";

    grid.setCores({10, 75, 30, 40}, {});
    test::settlePaints();
    ASSERT_FALSE(spy.painted.isEmpty());
    EXPECT_LT(spy.painted.boundingRect().width(), grid.width() / 3);

    const QImage whole = rendered(grid);
    EXPECT_TRUE(partLooksAsWhole(grid, whole, spy.painted));
}

// A live chart handed the lines it shows already is not painted again; a new point is.
TEST(ViewsCharts, AnUnchangedLiveChartIsNotPaintedAgain) {
    qtApp();
    LiveChart chart;
    const auto format = [](double v) { return std::to_string(static_cast<int>(v)) + " %"; };
    const std::vector<ChartRules::Line> lines{{"User", {10, 20, 30}, NamedColor::blue}};
    chart.setLines(lines, format, 100, 2);
    chart.resize(400, 150);
    chart.show();
    test::settlePaints();
    test::PaintSpy spy(&chart);

    chart.setLines(lines, format, 100, 2);
    test::settlePaints();
    EXPECT_TRUE(spy.painted.isEmpty());

    chart.setLines({{"User", {20, 30, 40}, NamedColor::blue}}, format, 100, 2);
    test::settlePaints();
    EXPECT_FALSE(spy.painted.isEmpty());
}

// A live chart on a card keeps its grid, labels and legend as a picture: it draws the pixels a chart drawn
// over the card's colour draws, covers its whole rect itself, and draws its frame anew when the scale, the
// span or the legend moves, with time marks that move or stay.
TEST(ViewsCharts, ALiveChartOnACardDrawsAsOneOverTheCard) {
    qtApp();
    const auto format = [](double v) { return std::to_string(static_cast<int>(v)) + " %"; };
    LiveChart plain;
    LiveChart onCard;
    onCard.setOnCard(true);
    for (auto* chart : {&plain, &onCard}) chart->resize(420, 150);
    const QColor card = ViewPalette::current().card;
    struct Step {
        const char* what;
        std::vector<ChartRules::Line> lines;
        std::optional<double> maxValue;
    };
    std::vector<double> jagged;
    for (int i = 0; i < 300; ++i) jagged.push_back((i * 37 % 11) * 4.5 + (i % 50 == 0 ? 60 : 0));
    const std::vector<double> flat(300, 0.5);
    const std::vector<Step> steps{
        {"a few points", {{"User", {10, 20, 30}, NamedColor::blue}}, std::nullopt},
        {"a higher top", {{"User", {10, 20, 300}, NamedColor::blue}}, std::nullopt},
        {"a fixed top", {{"User", {10, 20, 30, 40}, NamedColor::blue}}, 100.0},
        {"a legend", {{"User", {10, 20}, NamedColor::blue}, {"System", {5, 8}, NamedColor::red}}, 100.0},
        {"a longer span", {{"User", std::vector<double>(200, 42), NamedColor::green}}, 100.0},
        {"a jagged line", {{"User", jagged, NamedColor::blue}, {"System", flat, NamedColor::red}}, 100.0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        for (auto* chart : {&plain, &onCard}) chart->setLines(step.lines, format, step.maxValue, 2);
        // Painted once as the time marks move, and again with them where they were.
        for (int paint = 0; paint < 2; ++paint) {
            QImage expected(plain.size(), QImage::Format_ARGB32_Premultiplied);
            expected.fill(card);
            plain.render(&expected, QPoint(), QRegion(), QWidget::RenderFlags());
            QImage drawn(onCard.size(), QImage::Format_ARGB32_Premultiplied);
            drawn.fill(Qt::magenta);
            onCard.render(&drawn, QPoint(), QRegion(), QWidget::RenderFlags());
            EXPECT_EQ(drawn, expected) << "paint " << paint;
        }
    }
}

// A card member that fills the card's ground repaints alone when its figure changes, the card under it is not
// painted again, and the card looks as one whose members let the card paint under them.
TEST(ViewsCards, AMemberFillingTheCardsGroundRepaintsAlone) {
    qtApp();
    Card plain;
    Card filled;
    StatLine* plainLine = new StatLine("Reading", "1 kB/s", std::nullopt, &plain);
    StatLine* filledLine = new StatLine("Reading", "1 kB/s", std::nullopt, &filled);
    plain.body()->addWidget(plainLine);
    filled.body()->addWidget(filledLine);
    fillsCardGround(filledLine);
    for (Card* card : {&plain, &filled}) {
        card->resize(300, 80);
        card->show();
    }
    test::settlePaints();
    test::PaintSpy plainCard(&plain);
    test::PaintSpy filledCard(&filled);
    test::PaintSpy filledMember(filledLine);

    plainLine->setValue("12.5 MB/s");
    filledLine->setValue("12.5 MB/s");
    test::settlePaints();
    EXPECT_FALSE(plainCard.painted.isEmpty());
    EXPECT_TRUE(filledCard.painted.isEmpty());
    EXPECT_FALSE(filledMember.painted.isEmpty());
    EXPECT_EQ(rendered(filled), rendered(plain));
}

// A sample that moves one app's figure repaints that figure alone, and the list painted in parts looks as
// one painted whole.
TEST(ViewsAppList, RepaintsTheFiguresThatChanged) {
    qtApp();
    AppListView list(Metric::cpu, std::nullopt);
    SystemSnapshot s;
    s.apps = {appOf("one", {busyProcess(10, "alpha", 40)}), appOf("two", {busyProcess(11, "beta", 20)}),
              appOf("three", {busyProcess(12, "gamma", 5)})};
    list.setSnapshot(s);
    list.resize(600, list.sizeHint().height());
    list.show();
    test::settlePaints();
    test::PaintSpy spy(&list);

    s.apps[1] = appOf("two", {busyProcess(11, "beta", 25)});
    list.setSnapshot(s);
    test::settlePaints();
    ASSERT_FALSE(spy.painted.isEmpty());
    const QRect painted = spy.painted.boundingRect();
    EXPECT_GT(painted.left(), list.width() / 2) << "the names are not painted again";
    EXPECT_LT(painted.height(), list.height() / 2);

    const QImage whole = rendered(list);
    EXPECT_TRUE(partLooksAsWhole(list, whole, spy.painted));
}

struct PaintFixture : ::testing::Test, test::AppFixture {};

// The processor page's core-type card keeps its rows while the same apps stay busy, and only their figures
// change; another app getting busy builds them again.
TEST_F(PaintFixture, CoreTypeCardKeepsItsRowsWhileTheSameAppsAreBusy) {
    registerChipCards(pages, monitor->reader());
    const auto sample = [](double ipcOne, bool third) {
        SystemSnapshot s;
        s.apps = {appOf("one", {busyProcess(10, "alpha", 40)}), appOf("two", {busyProcess(11, "beta", 20)})};
        if (third) s.apps.push_back(appOf("three", {busyProcess(12, "gamma", 10)}));
        // Measured either way the card reads them: by core type, or as instructions per cycle.
        for (auto& a : s.apps) {
            a.ipc = 0.75;
            a.pCoreShare = 0.5;
        }
        s.apps[0].ipc = ipcOne;
        s.apps[0].pCoreShare = ipcOne / 4;
        return s;
    };
    const auto texts = [](QWidget* card) {
        std::vector<QString> out;
        for (auto* label : card->findChildren<QLabel*>())
            if (label->isVisibleTo(card)) out.push_back(label->text());
        return out;
    };
    deliver(sample(1.25, false));
    test::drainEvents();
    std::unique_ptr<QWidget> card(pages.createCard("CoreTypeCard", monitor->reader().snapshot(), nullptr));
    ASSERT_NE(card, nullptr);
    const auto labels = card->findChildren<QLabel*>();
    const auto before = texts(card.get());
    ASSERT_FALSE(before.empty());

    deliver(sample(1.5, false));
    test::drainEvents();
    EXPECT_EQ(card->findChildren<QLabel*>(), labels) << "the same widgets";
    EXPECT_NE(texts(card.get()), before) << "a new figure";
    std::unique_ptr<QWidget> fresh(pages.createCard("CoreTypeCard", monitor->reader().snapshot(), nullptr));
    EXPECT_EQ(texts(card.get()), texts(fresh.get())) << "as a card built for this sample";

    deliver(sample(1.5, true));
    test::drainEvents();
    EXPECT_GT(texts(card.get()).size(), before.size()) << "a third busy app has its row";
}
