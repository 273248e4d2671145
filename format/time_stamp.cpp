#include "format/time_stamp.h"

#include <cstdio>
#include <ctime>

#include "platform/system.h"

namespace tol {

std::string time_text(std::int32_t time_stamp) {
    static constexpr const char* day_names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm t{};
    to_local_time(time_stamp, t);
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %4d\n", day_names[t.tm_wday % 7],
                                month_names[t.tm_mon % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                                t.tm_year + 1900);
    return std::string(text, static_cast<std::size_t>(n));
}

void restore_file_time(const char* name, std::int32_t time_stamp) { set_file_time(name, time_stamp); }

}  // namespace tol
