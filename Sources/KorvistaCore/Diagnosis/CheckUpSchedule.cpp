/*
 * Computes which local Monday times a check-up belongs to, whether one has been missed and when
 * the next one comes. Civil wraps one ICU calendar and converts between instants and local days;
 * Slots builds the Monday times on top of it. latestSlot looks back from now, isDue compares its
 * answer with the last run, and nextRun steps forward until a slot qualifies. Each query builds
 * its own calendar, so nothing carries over between calls.
 */
#include "KorvistaCore/Diagnosis/CheckUpSchedule.hpp"

#include <unicode/gregocal.h>

#include <algorithm>
#include <array>
#include <memory>

namespace korvista {

namespace {

// Both directions of the text conversion search this table. The texts are stored, so a changed one
// would no longer match an existing setting.
constexpr std::array kFrequencies{std::pair{CheckUpFrequency::off, std::string_view{"off"}},
                                  std::pair{CheckUpFrequency::weekly, std::string_view{"weekly"}},
                                  std::pair{CheckUpFrequency::biweekly, std::string_view{"biweekly"}},
                                  std::pair{CheckUpFrequency::monthly, std::string_view{"monthly"}}};

struct Day {
    int year = 0, month = 0, date = 0;  // month 0 to 11, as ICU counts
    int weekday = 0;                    // UCAL_SUNDAY (1) to UCAL_SATURDAY (7)
};

// The civil calendar of one zone: local days, and the instant of a local time on a day. A local time in a
// daylight-saving gap is the next existing one; one that occurs twice is the first.
class Civil {
public:
    explicit Civil(const icu::TimeZone& zone) {
        UErrorCode status = U_ZERO_ERROR;
        calendar_ = std::make_unique<icu::GregorianCalendar>(zone, status);
        if (U_FAILURE(status)) {
            calendar_.reset();
            return;
        }
        // With clocks going from 02:00 to 03:00, a slot at 02:30 becomes 03:00 that day. When an
        // hour repeats, the first pass counts, so one slot does not yield two instants.
        calendar_->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
        calendar_->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    }
    // Must be asked before the other methods, which use the calendar without a test of their own.
    bool ok() const { return calendar_ != nullptr; }

    std::optional<Day> dayOf(double instant) {
        UErrorCode status = U_ZERO_ERROR;
        calendar_->setTime(instant * 1000.0, status);
        return read(status);
    }
    // The day `days` days (or `months` months) after `day`.
    std::optional<Day> add(const Day& day, int days, int months = 0) {
        UErrorCode status = U_ZERO_ERROR;
        // The calendar is reused between calls, and clear drops what the last one left,
        // milliseconds included, which set does not touch.
        calendar_->clear();
        // Noon keeps the day arithmetic clear of clock changes around midnight, which could
        // otherwise land on a neighbouring day. The weekday of the given day is not used; read
        // works it out anew.
        calendar_->set(day.year, day.month, day.date, 12, 0, 0);
        if (days != 0) calendar_->add(UCAL_DATE, days, status);
        // ICU pins the date to the length of the target month: one month back from 31 March is the
        // last day of February.
        if (months != 0) calendar_->add(UCAL_MONTH, months, status);
        return read(status);
    }
    std::optional<double> at(const Day& day, int hour, int minute) {
        UErrorCode status = U_ZERO_ERROR;
        calendar_->clear();
        calendar_->set(day.year, day.month, day.date, hour, minute, 0);
        const UDate ms = calendar_->getTime(status);
        if (U_FAILURE(status)) return std::nullopt;
        return ms / 1000.0;
    }

private:
    // ICU calls do nothing once the status holds a failure, so this one test also covers the
    // setTime or add made before it.
    std::optional<Day> read(UErrorCode& status) {
        Day d{calendar_->get(UCAL_YEAR, status), calendar_->get(UCAL_MONTH, status),
              calendar_->get(UCAL_DATE, status), calendar_->get(UCAL_DAY_OF_WEEK, status)};
        if (U_FAILURE(status)) return std::nullopt;
        return d;
    }
    std::unique_ptr<icu::GregorianCalendar> calendar_;
};

struct Slots {
    Civil civil;
    int hour, minute;

    // The Monday slot `weeks` weeks from the Monday of the week that holds `instant` (Monday to Sunday).
    std::optional<double> monday(double instant, int weeks) {
        const auto day = civil.dayOf(instant);
        if (!day) return std::nullopt;
        // Days since Monday, with Sunday as the last day of the week: Wednesday (4) gives 2,
        // Sunday (1) gives 6. Without the + 7 Sunday would give -1 and jump to the following
        // Monday.
        const int back = (day->weekday - UCAL_MONDAY + 7) % 7;
        // Moves by calendar days, not by multiples of 86,400 seconds, so the slot keeps its local
        // time across a clock change. From a Wednesday, weeks = -1 goes back 9 days.
        const auto target = civil.add(*day, weeks * 7 - back);
        if (!target) return std::nullopt;
        return civil.at(*target, hour, minute);
    }
    // The latest Monday slot strictly before `limit`.
    std::optional<double> mondayBefore(double limit) {
        // This week's slot can still lie ahead: on Monday at 08:00 with a 09:00 slot, week 0 fails
        // the test and week -1 answers.
        for (int weeks = 0; weeks >= -2; --weeks) {
            const auto slot = monday(limit, weeks);
            if (!slot) return std::nullopt;
            if (*slot < limit) return slot;
        }
        return std::nullopt;
    }
    // The first Monday slot strictly after `cursor`.
    std::optional<double> mondayAfter(double cursor) {
        // A cursor that is itself a slot is not after itself, so week 1 answers. That lets nextRun
        // walk from one slot to the next.
        for (int weeks = 0; weeks <= 2; ++weeks) {
            const auto slot = monday(cursor, weeks);
            if (!slot) return std::nullopt;
            if (*slot > cursor) return slot;
        }
        return std::nullopt;
    }
    // The first-Monday slot of the month `months` months from the month of `instant`.
    std::optional<double> firstMonday(double instant, int months) {
        auto day = civil.dayOf(instant);
        if (!day) return std::nullopt;
        if (months != 0) day = civil.add(*day, 0, months);
        if (!day) return std::nullopt;
        // Only year and month are kept from the shifted day, so a pinned date does no harm. Adding
        // zero days fills in the weekday of the 1st.
        const auto first = civil.add(Day{day->year, day->month, 1, 0}, 0);
        if (!first) return std::nullopt;
        // Days from the 1st to the first Monday: a Sunday (1) gives 8 % 7 = 1, so the 2nd; a
        // Monday (2) gives 0; a Tuesday (3) gives 6, so the 7th.
        const auto monday = civil.add(*first, (9 - first->weekday) % 7);
        if (!monday) return std::nullopt;
        return civil.at(*monday, hour, minute);
    }
};

}  // namespace

const std::vector<CheckUpFrequency>& allCheckUpFrequencies() {
    static const std::vector<CheckUpFrequency> all{CheckUpFrequency::off, CheckUpFrequency::weekly,
                                                   CheckUpFrequency::biweekly, CheckUpFrequency::monthly};
    return all;
}

std::string_view toString(CheckUpFrequency frequency) {
    for (const auto& [f, text] : kFrequencies)
        if (f == frequency) return text;
    return {};
}

std::optional<CheckUpFrequency> checkUpFrequencyFromString(std::string_view text) {
    for (const auto& [f, t] : kFrequencies)
        if (t == text) return f;
    return std::nullopt;
}

std::string title(CheckUpFrequency frequency) {
    switch (frequency) {
        case CheckUpFrequency::off: return "Off";
        case CheckUpFrequency::weekly: return "Weekly";
        case CheckUpFrequency::biweekly: return "Every two weeks";
        case CheckUpFrequency::monthly: return "Monthly";
    }
    return {};
}

// Clamping keeps the split into hour and minute within a day: -5 becomes 0 and 2000 becomes 1439,
// which is 23:59.
CheckUpSchedule::CheckUpSchedule(CheckUpFrequency f, std::int64_t minute)
    : frequency(f), minuteOfDay(std::clamp<std::int64_t>(minute, 0, 1439)) {}

std::optional<double> CheckUpSchedule::latestSlot(double now, const icu::TimeZone& zone) const {
    if (frequency == CheckUpFrequency::off) return std::nullopt;
    Slots slots{Civil(zone), static_cast<int>(minuteOfDay / 60), static_cast<int>(minuteOfDay % 60)};
    if (!slots.civil.ok()) return std::nullopt;
    // mondayBefore is strict, so the added second lets a slot that falls exactly on now count.
    if (frequency != CheckUpFrequency::monthly) return slots.mondayBefore(now + 1);
    // Until this month's slot has come, the latest one is last month's.
    if (const auto slot = slots.firstMonday(now, 0); slot && *slot <= now) return slot;
    return slots.firstMonday(now, -1);
}

bool CheckUpSchedule::isDue(std::optional<double> lastRun, double now, const icu::TimeZone& zone) const {
    const auto slot = latestSlot(now, zone);
    // Without a last run nothing is due, so a caller has to supply a starting date before the
    // schedule takes effect. A run exactly at the slot has served it.
    if (!slot || !lastRun || !(*lastRun < *slot)) return false;
    // The spacing is 12 days. After a Monday run the slot 7 days later is refused and the one
    // after 14 days accepted; a late run on Wednesday at the same hour still reaches the second
    // Monday, exactly 12 days on.
    return !(frequency == CheckUpFrequency::biweekly && *slot - *lastRun < biweeklySpacing);
}

std::optional<double> CheckUpSchedule::nextRun(std::optional<double> lastRun, double now,
                                               const icu::TimeZone& zone) const {
    if (frequency == CheckUpFrequency::off) return std::nullopt;
    Slots slots{Civil(zone), static_cast<int>(minuteOfDay / 60), static_cast<int>(minuteOfDay % 60)};
    if (!slots.civil.ok()) return std::nullopt;
    double cursor = now;
    // Monthly candidates are counted from now by month, the others from the previous candidate.
    // The bound ends the search when a last run lies so far ahead that no slot within reach
    // passes.
    for (int i = 0; i < 14; ++i) {
        const auto candidate =
            frequency == CheckUpFrequency::monthly ? slots.firstMonday(now, i) : slots.mondayAfter(cursor);
        if (!candidate) return std::nullopt;
        // Has to move on before the skips below, or the next round would find the same Monday
        // again.
        cursor = *candidate;
        // Matters for the monthly case, where this month's slot may already be past.
        if (*candidate <= now) continue;
        if (!lastRun) return candidate;
        // A last run can lie after now, for instance when the clock was set back; slots up to it
        // count as served.
        if (*candidate <= *lastRun) continue;
        if (frequency == CheckUpFrequency::biweekly && *candidate - *lastRun < biweeklySpacing) continue;
        return candidate;
    }
    return std::nullopt;
}

}  // namespace korvista
