/*
 * Builds the SSD wear card and the slow USB note as real widgets and checks what they show through
 * their labels, bars and visibility. The wear card gets its history figures straight from the test
 * through setLoaded(). The USB note gets them from a check function that the test supplies, and
 * the test waits for links() to change after construction and after poll().
 */
#include <gtest/gtest.h>

#include <QLabel>

#include "App/AppFixture.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Storage/DiskCards.hpp"

using namespace korvista;
using korvista::test::waitUntil;

namespace {

struct DiskCardsFixture : ::testing::Test, test::AppFixture {};

// isVisibleTo(w) asks whether a label would show if w were shown, so this also works for a card
// whose page is never shown.
QStringList texts(QWidget* w) {
    QStringList out;
    for (auto* l : w->findChildren<QLabel*>())
        if (l->isVisibleTo(w)) out << l->text();
    return out;
}

}  // namespace

TEST_F(DiskCardsFixture, WearCardProjectsFromTheDrivesFigures) {
    DriveInfo drive;
    drive.isInternal = true;
    drive.nvmeHealth = NVMeHealth{};
    drive.nvmeHealth->percentageUsed = 3;
    drive.nvmeHealth->dataWrittenTB = 12.0;
    QWidget page;
    auto* card = new SSDWearCard(pipeline(), background, drive, &page);
    HistoryStore::TopWriters writers;
    writers.apps = {{"tool:cc", "cc", std::nullopt, 4e9}, {"tool:ld", "ld", std::nullopt, 1e9}};
    // 12 TB for 3 % makes 400 TB in all, so 388 TB are left; at 40 GB a day that is 9,700 days, or
    // 26.6 years, shown as 27.
    card->setLoaded({40e9, 7}, writers);
    const auto shown = texts(card);
    EXPECT_TRUE(shown.contains(QStringLiteral("Written per day, last 7 days")));
    EXPECT_TRUE(shown.contains(QStringLiteral("about 27 years")));
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const QString& t) {
        return t.startsWith(QStringLiteral("The drive says 3 % of its rated endurance is used after 12"));
    }));
    // The first writer fills its bar, the other is a quarter of it.
    const auto bars = card->findChildren<UsageBar*>();
    ASSERT_EQ(bars.size(), 2);
    EXPECT_DOUBLE_EQ(bars[0]->fraction(), 1.0);
    EXPECT_DOUBLE_EQ(bars[1]->fraction(), 0.25);

    // No history yet: the per-app note, and no projection.
    auto* empty = new SSDWearCard(pipeline(), background, drive, &page);
    const auto none = texts(empty);
    EXPECT_FALSE(none.contains(QStringLiteral("about 27 years")));
    EXPECT_TRUE(std::any_of(none.begin(), none.end(), [](const QString& t) {
        return t.startsWith(QStringLiteral("Per-app writes are counted"));
    }));
}

TEST_F(DiskCardsFixture, SlowUSBNoteShowsOnlyWithASlowLink) {
    QWidget page;
    page.show();
    std::vector<USBLinkCheck::SlowLink> links{{"SanDisk Extreme", "USB 3.1", "USB 2 \u00B7 480 Mbit/s"}};
    int checks = 0;
    // The check captures links by reference, so clearing the vector below changes what the next
    // check returns.
    auto* note = new SlowUSBNote(
        background, false,
        [&] {
            ++checks;
            return links;
        },
        &page);
    ASSERT_TRUE(waitUntil([&] { return !note->links().empty(); }));
    EXPECT_TRUE(note->isVisibleTo(&page));
    EXPECT_TRUE(texts(note).contains(QStringLiteral("USB 2 \u00B7 480 Mbit/s, can do USB 3.1")));
    EXPECT_TRUE(texts(note).contains(QStringLiteral("SanDisk Extreme")));
    // The drive was unplugged: the next check hides the note.
    links.clear();
    note->poll();
    ASSERT_TRUE(waitUntil([&] { return note->links().empty(); }));
    EXPECT_FALSE(note->isVisibleTo(&page));
    // One check filled the links and a later one emptied them; more than two would do no harm.
    EXPECT_GE(checks, 2);
}
