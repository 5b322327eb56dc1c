// SPDX-License-Identifier: MIT
#include "alpaca/sky_time.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace kovra::alpaca {
namespace {

// Turns a system clock reading into the two forms in which time is reported. UtcText splits the
// count of 100 ns ticks into whole days, which FromDays makes a date, and a rest that gives the
// time of day; LocalSiderealHours works in floating-point days instead. Nothing is kept between
// calls.
struct Civil {
    std::int64_t year;
    unsigned month, day;
};

// The proleptic Gregorian date of a count of days since 1970-01-01.
Civil FromDays(std::int64_t z) {
    // Moves day 0 to 0000-03-01, so that a leap day ends its year. Day 0 gives era 4, yoe 369, doy
    // 306, mp 10: January 1, and as m <= 2 the year is one more, 1970.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

}  // namespace

std::string UtcText(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // Ticks of 100 ns since 1970, floored.
    const auto ticks =
        duration_cast<duration<std::int64_t, std::ratio<1, 10000000>>>(when.time_since_epoch())
            .count();
    constexpr std::int64_t kPerDay = 864000000000LL;
    std::int64_t days = ticks / kPerDay;
    std::int64_t rest = ticks % kPerDay;
    // Division truncates toward zero, so a time before 1970 leaves a negative rest. One tick
    // before 1970 becomes day -1 with rest 863999999999, printed as 1969-12-31T23:59:59.9999999Z.
    if (rest < 0) {
        rest += kPerDay;
        --days;
    }
    const Civil date = FromDays(days);
    const std::int64_t seconds = rest / 10000000;
    char text[40];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%07lldZ",
                  static_cast<long long>(date.year), date.month, date.day,
                  static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                  static_cast<long long>(seconds % 60), static_cast<long long>(rest % 10000000));
    return text;
}

double LocalSiderealHours(std::chrono::system_clock::time_point when, double longitude) {
    using namespace std::chrono;
    const double unix_days = duration<double>(when.time_since_epoch()).count() / 86400.0;
    // Goes by Julian dates: 10957.5 days after 1970 is noon on 2000-01-01 and gives 0.
    const double since_j2000 = unix_days + 2440587.5 - 2451545.0;
    // Greenwich mean sidereal time (USNO's approximation, about 0.1 s a century).
    double hours = 18.697374558 + 24.06570982441908 * since_j2000 + longitude / 15.0;
    hours = std::fmod(hours, 24.0);
    // fmod keeps the sign of its dividend: -1.5 becomes 22.5.
    if (hours < 0) hours += 24.0;
    return hours;
}

}  // namespace kovra::alpaca
