/*
 * Turns date text into seconds since 1970 by checking fixed column positions and digits, so a
 * malformed field yields no value instead of a guess. A full stamp is cut into date, fraction and
 * zone; the zone is read first because the date conversion needs its offset. With an offset the
 * result is pure calendar arithmetic; without one it goes through mktime and so depends on the
 * process's time zone.
 */
#include "KorvistaCore/Events/EventDates.hpp"

#include <time.h>

#include <cstdint>

#include "KorvistaCore/Util/NumberText.hpp"

namespace korvista::eventdates {

namespace {

bool digits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::optional<int> number(std::string_view text) {
    if (!digits(text)) return std::nullopt;
    return parseInteger<int>(text);
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so a leap day falls at the end of the year. For 1970-01-01
    // this gives y 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is
    // 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

unsigned daysInMonth(int y, int m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
    return days[m - 1];
}

}  // namespace

std::optional<double> civil(std::string_view text, std::optional<int> offsetSeconds) {
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':')
        return std::nullopt;
    const auto y = number(text.substr(0, 4));
    const auto mo = number(text.substr(5, 2));
    const auto d = number(text.substr(8, 2));
    const auto h = number(text.substr(11, 2));
    const auto mi = number(text.substr(14, 2));
    const auto s = number(text.substr(17, 2));
    if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
    // The digit check already refused signs, so hours, minutes and seconds need no lower bound.
    // Second 60 passes as a leap second and, with a fixed offset, equals the first second of the
    // next minute.
    if (*mo < 1 || *mo > 12 || *d < 1 || static_cast<unsigned>(*d) > daysInMonth(*y, *mo) || *h > 23 ||
        *mi > 59 || *s > 60)
        return std::nullopt;
    if (offsetSeconds) {
        const std::int64_t days = daysFromCivil(*y, static_cast<unsigned>(*mo), static_cast<unsigned>(*d));
        return static_cast<double>(days * 86400 + *h * 3600 + *mi * 60 + *s - *offsetSeconds);
    }
    tm t{};
    t.tm_year = *y - 1900;
    t.tm_mon = *mo - 1;
    t.tm_mday = *d;
    t.tm_hour = *h;
    t.tm_min = *mi;
    t.tm_sec = *s;
    // A negative value makes mktime work out itself whether daylight saving time applies on that
    // date.
    t.tm_isdst = -1;
    const time_t r = ::mktime(&t);
    if (r == static_cast<time_t>(-1) && !(t.tm_year == 69 && t.tm_mon == 11 && t.tm_mday == 31))
        return std::nullopt;
    return static_cast<double>(r);
}

std::optional<int> zoneOffset(std::string_view text) {
    if (text == "Z") return 0;
    if (text.size() != 5 && text.size() != 6) return std::nullopt;
    if (text[0] != '+' && text[0] != '-') return std::nullopt;
    const auto h = number(text.substr(1, 2));
    const auto m = text.size() == 5 ? number(text.substr(3, 2))
                                    : (text[3] == ':' ? number(text.substr(4, 2)) : std::nullopt);
    if (!h || !m || *m > 59) return std::nullopt;
    const int sign = text[0] == '-' ? -1 : 1;
    // "-08:30" gives -(8 * 3600 + 30 * 60) = -30600.
    return sign * (*h * 3600 + *m * 60);
}

std::optional<double> stamp(std::string_view text) {
    if (text.size() < 20 || (text[10] != ' ' && text[10] != 'T')) return std::nullopt;
    std::string head(text.substr(0, 19));
    head[10] = ' ';
    std::string_view rest = text.substr(19);
    double fraction = 0;
    if (!rest.empty() && rest.front() == '.') {
        std::size_t n = 1;
        while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
        if (n == 1) return std::nullopt;
        const auto f = parseDouble(std::string("0") + std::string(rest.substr(0, n)));
        if (!f) return std::nullopt;
        fraction = *f;
        rest.remove_prefix(n);
    }
    const auto zone = zoneOffset(rest);
    if (!zone) return std::nullopt;
    const auto base = civil(head, zone);
    if (!base) return std::nullopt;
    return *base + fraction;
}

}  // namespace korvista::eventdates
