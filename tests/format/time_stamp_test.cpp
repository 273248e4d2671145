#include "format/time_stamp.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace tol {
namespace {

// Sets TZ for the duration of a test and puts back what was there before.
class zone {
public:
    explicit zone(const char* tz) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~zone() {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    zone(const zone&) = delete;
    zone& operator=(const zone&) = delete;

private:
    std::optional<std::string> saved_;
};

// Seconds from 1970-01-01 to 1993-03-02: 23 years with 6 leap days, then
// January and February 1993 and one more day.
constexpr std::int32_t march_2_1993 = (23 * 365 + 6 + 31 + 28 + 1) * 86400;
constexpr std::int32_t tuesday_09_05_07 = march_2_1993 + 9 * 3600 + 5 * 60 + 7;

struct text_case {
    std::int32_t stamp;
    const char* text;
};

TEST(time_text, InUtc) {
    const zone utc("UTC0");
    const text_case cases[] = {
        {0, "Thu Jan 01 00:00:00 1970\n"},
        {tuesday_09_05_07, "Tue Mar 02 09:05:07 1993\n"},
        {1000000000, "Sun Sep 09 01:46:40 2001\n"},
        {-1, "Wed Dec 31 23:59:59 1969\n"},
        {INT32_MAX, "Tue Jan 19 03:14:07 2038\n"},
        {INT32_MIN, "Fri Dec 13 20:45:52 1901\n"},
        {12 * 3600 + 59, "Thu Jan 01 12:00:59 1970\n"},
        {23 * 3600 + 59 * 60 + 59, "Thu Jan 01 23:59:59 1970\n"},
        {9 * 86400 + 3600 + 60 + 1, "Sat Jan 10 01:01:01 1970\n"},
    };
    for (const text_case& c : cases) {
        EXPECT_EQ(time_text(c.stamp), c.text) << c.stamp;
        EXPECT_EQ(time_text(c.stamp).size(), 25u) << c.stamp;
    }
}

TEST(time_text, EveryDayAndMonthName) {
    const zone utc("UTC0");
    const char* days[] = {"Thu Jan 01", "Fri Jan 02", "Sat Jan 03", "Sun Jan 04",
                          "Mon Jan 05", "Tue Jan 06", "Wed Jan 07"};
    for (int d = 0; d < 7; ++d)
        EXPECT_EQ(time_text(d * 86400), std::string(days[d]) + " 00:00:00 1970\n");
    // The first of each month of 1970, by its day number in the year.
    const text_case months[] = {
        {0, "Thu Jan 01 00:00:00 1970\n"},   {31, "Sun Feb 01 00:00:00 1970\n"},
        {59, "Sun Mar 01 00:00:00 1970\n"},  {90, "Wed Apr 01 00:00:00 1970\n"},
        {120, "Fri May 01 00:00:00 1970\n"}, {151, "Mon Jun 01 00:00:00 1970\n"},
        {181, "Wed Jul 01 00:00:00 1970\n"}, {212, "Sat Aug 01 00:00:00 1970\n"},
        {243, "Tue Sep 01 00:00:00 1970\n"}, {273, "Thu Oct 01 00:00:00 1970\n"},
        {304, "Sun Nov 01 00:00:00 1970\n"}, {334, "Tue Dec 01 00:00:00 1970\n"},
    };
    for (const text_case& c : months) EXPECT_EQ(time_text(c.stamp * 86400), c.text) << c.stamp;
}

TEST(time_text, FollowsTheZone) {
    {
        // Nine hours east of UTC: the same local text comes nine hours earlier.
        const zone east("JST-9");
        EXPECT_EQ(time_text(tuesday_09_05_07 - 9 * 3600), "Tue Mar 02 09:05:07 1993\n");
        EXPECT_EQ(time_text(0), "Thu Jan 01 09:00:00 1970\n");
    }
    {
        const zone west("XYZ5");
        EXPECT_EQ(time_text(0), "Wed Dec 31 19:00:00 1969\n");
    }
    {
        // Daylight-saving time, with explicit US rules of the time.
        const zone us("EST5EDT,M4.1.0,M10.5.0");
        // 1993-07-01 12:00:00 UTC is 08:00 EDT; 1993-01-01 12:00 UTC is 07:00 EST.
        constexpr std::int32_t july_1_1993 = (23 * 365 + 6 + 181) * 86400;
        constexpr std::int32_t january_1_1993 = (23 * 365 + 6) * 86400;
        EXPECT_EQ(time_text(july_1_1993 + 12 * 3600), "Thu Jul 01 08:00:00 1993\n");
        EXPECT_EQ(time_text(january_1_1993 + 12 * 3600), "Fri Jan 01 07:00:00 1993\n");
    }
}

TEST(time_text, ZoneIsRestoredAfterEachTest) {
    // Guards the helper itself: a zone set in one scope is gone after it.
    const char* before = std::getenv("TZ");
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    { const zone z("JST-9"); }
    const char* after = std::getenv("TZ");
    EXPECT_EQ(saved.has_value(), after != nullptr);
    if (saved && after) {
        EXPECT_EQ(*saved, after);
    }
}

}  // namespace
}  // namespace tol
