/*
 * Checks when a check-up is due, with times written as civil time plus an explicit UTC offset.
 * latestSlot finds the last Monday slot at or before a moment, isDue sets that slot against the
 * last run, and nextRun gives the first slot after now that is far enough from the last run. The
 * cases sit on the edges: the slot itself, the turn of a month, and clock changes in Berlin, New
 * York and a made-up zone.
 */
#include <gtest/gtest.h>
#include <unicode/simpletz.h>

#include <memory>

#include "KorvistaCore/Diagnosis/CheckUpSchedule.hpp"
#include "KorvistaCore/Events/EventDates.hpp"

namespace korvista {
namespace {

using F = CheckUpFrequency;

// A civil time at a fixed offset from UTC (hours).
double at(const char* civil, double offsetHours) {
    // The offset is spelled out, not asked of the zone under test, so an error in the zone
    // handling cannot spoil both sides alike: 09:00 at 2 is 07:00 UTC.
    return *eventdates::civil(civil, static_cast<int>(offsetHours * 3600));
}

// ICU hands the new zone to the caller, who must delete it. For an id it does not know it returns
// a GMT zone, not null, so a misspelt id shows up only as wrong times.
std::unique_ptr<icu::TimeZone> zone(const char* id) {
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(id));
}

TEST(CheckUpSchedule, FrequenciesAndClamp) {
    ASSERT_EQ(allCheckUpFrequencies().size(), 4u);
    for (const auto f : allCheckUpFrequencies()) EXPECT_EQ(checkUpFrequencyFromString(toString(f)), f);
    EXPECT_FALSE(checkUpFrequencyFromString("Weekly"));
    EXPECT_EQ(title(F::biweekly), "Every two weeks");
    // Minutes are clamped to the day, 0 to 1439 (23:59); the default 540 is 09:00.
    EXPECT_EQ(CheckUpSchedule(F::weekly, -5).minuteOfDay, 0);
    EXPECT_EQ(CheckUpSchedule(F::weekly, 2000).minuteOfDay, 1439);
    EXPECT_EQ(CheckUpSchedule().minuteOfDay, 540);
}

TEST(CheckUpSchedule, LatestSlots) {
    const auto berlin = zone("Europe/Berlin");
    const auto newYork = zone("America/New_York");
    struct Case {
        const char* what;
        F frequency;
        const icu::TimeZone* zone;
        double now;
        std::optional<double> slot;
    };
    // Biweekly has a slot every Monday, like weekly; the two weeks come in only with isDue and
    // nextRun. Across the March change, going back a fixed 168 hours from 30 March 09:00 would
    // land on 08:00 on the 23rd, so days must be counted in civil time.
    const Case cases[] = {
        {"Monday at the slot itself", F::weekly, berlin.get(), at("2026-06-08 09:00:00", 2),
         at("2026-06-08 09:00:00", 2)},
        {"Monday a minute before", F::weekly, berlin.get(), at("2026-06-08 08:59:00", 2),
         at("2026-06-01 09:00:00", 2)},
        {"Sunday", F::biweekly, berlin.get(), at("2026-06-14 15:00:00", 2), at("2026-06-08 09:00:00", 2)},
        {"the Monday before the clocks changed", F::weekly, berlin.get(), at("2026-03-30 08:00:00", 2),
         at("2026-03-23 09:00:00", 1)},
        {"monthly, after this month's first Monday", F::monthly, berlin.get(), at("2026-07-06 09:00:00", 2),
         at("2026-07-06 09:00:00", 2)},
        {"monthly, before it: the month before", F::monthly, berlin.get(), at("2026-07-03 12:00:00", 2),
         at("2026-06-01 09:00:00", 2)},
        {"monthly, a month that begins on the Sunday the clocks go back", F::monthly, newYork.get(),
         at("2026-11-10 12:00:00", -5), at("2026-11-02 09:00:00", -5)},
        {"off", F::off, berlin.get(), at("2026-06-08 09:00:00", 2), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckUpSchedule(c.frequency, 540).latestSlot(c.now, *c.zone), c.slot) << c.what;
}

TEST(CheckUpSchedule, DueAndNextRun) {
    const auto berlin = zone("Europe/Berlin");
    const auto newYork = zone("America/New_York");
    const CheckUpSchedule weekly(F::weekly, 540), biweekly(F::biweekly, 540), monthly(F::monthly, 540),
        off(F::off, 540);
    const double slot = at("2026-06-08 09:00:00", 2);
    // Five seconds short of seven days, yet due: for weekly, a last run before the latest slot is
    // enough.
    EXPECT_TRUE(weekly.isDue(at("2026-06-01 09:00:05", 2), slot, *berlin));
    EXPECT_FALSE(weekly.isDue(slot, slot, *berlin)) << "the last run is the slot";
    EXPECT_FALSE(weekly.isDue(std::nullopt, slot, *berlin)) << "no last run";
    EXPECT_FALSE(off.isDue(0, slot, *berlin));

    const double first = at("2026-06-01 09:00:00", 2);
    EXPECT_FALSE(biweekly.isDue(first, at("2026-06-08 10:00:00", 2), *berlin)) << "7 days";
    EXPECT_TRUE(biweekly.isDue(first, at("2026-06-15 09:00:00", 2), *berlin)) << "14 days";

    struct Next {
        const char* what;
        const CheckUpSchedule& schedule;
        const icu::TimeZone* zone;
        std::optional<double> lastRun;
        double now;
        std::optional<double> next;
    };
    // The next run lies strictly after now, even while the current slot is still due. The Thursday
    // run rules out 8 and 15 June and leaves 22 June. A last run 140 days in the future gives no
    // date at all.
    const Next cases[] = {
        {"biweekly seen the day after", biweekly, berlin.get(), first, at("2026-06-02 12:00:00", 2),
         at("2026-06-15 09:00:00", 2)},
        {"biweekly after a Thursday run: 4 and 11 days are too soon", biweekly, berlin.get(),
         at("2026-06-04 12:00:00", 2), at("2026-06-04 13:00:00", 2), at("2026-06-22 09:00:00", 2)},
        {"no last run: later today", weekly, berlin.get(), std::nullopt, at("2026-06-08 08:00:00", 2), slot},
        {"while due, already the following slot", weekly, berlin.get(), first, at("2026-06-08 09:30:00", 2),
         at("2026-06-15 09:00:00", 2)},
        {"across the spring change", weekly, berlin.get(), std::nullopt, at("2026-03-29 12:00:00", 2),
         at("2026-03-30 09:00:00", 2)},
        {"across New York's spring change", weekly, newYork.get(), std::nullopt,
         at("2026-03-07 12:00:00", -5), at("2026-03-09 09:00:00", -4)},
        {"monthly the day after its slot", monthly, berlin.get(), at("2026-07-06 09:00:00", 2),
         at("2026-07-07 09:00:00", 2), at("2026-08-03 09:00:00", 2)},
        {"a last run 20 weeks ahead", weekly, berlin.get(), at("2026-10-26 09:00:00", 1),
         at("2026-06-08 10:00:00", 2), std::nullopt},
        {"off", off, berlin.get(), std::nullopt, slot, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(c.schedule.nextRun(c.lastRun, c.now, *c.zone), c.next) << c.what;
}

// A zone whose daylight-saving time starts on Monday 1 June at 09:00 and ends on Monday 2 November at 09:00.
TEST(CheckUpSchedule, AZoneThatChangesOnTheMondaySlot) {
    UErrorCode status = U_ZERO_ERROR;
    // A weekday of 0 makes ICU take the number before it as a day of the month, and the times are
    // wall-clock milliseconds: 9 * 3'600'000 is 09:00. Going back an hour at 09:00 on 2 November
    // repeats the time from 08:00 to 09:00.
    icu::SimpleTimeZone zone(3'600'000, "Test/Mondays", UCAL_JUNE, 1, 0, 9 * 3'600'000, UCAL_NOVEMBER, 2, 0,
                             9 * 3'600'000, status);
    ASSERT_TRUE(U_SUCCESS(status));
    // 09:00 on 1 June does not exist: the next existing time, 10:00 summer time.
    EXPECT_EQ(CheckUpSchedule(F::weekly, 540).latestSlot(at("2026-06-01 12:00:00", 2), zone),
              at("2026-06-01 10:00:00", 2));
    // 08:30 on 2 November comes twice: the first one, in summer time.
    EXPECT_EQ(CheckUpSchedule(F::weekly, 510).latestSlot(at("2026-11-02 12:00:00", 1), zone),
              at("2026-11-02 08:30:00", 2));
    // nextRun must settle the doubled 08:30 (minute 510) as latestSlot does, on the earlier one:
    // 06:30 UTC, not 07:30.
    EXPECT_EQ(CheckUpSchedule(F::monthly, 510).nextRun(std::nullopt, at("2026-10-20 12:00:00", 2), zone),
              at("2026-11-02 08:30:00", 2));
}

}  // namespace
}  // namespace korvista
