#include "format/time_stamp.h"

#include <cstdio>
#include <ctime>

#include "platform/system.h"

namespace tol {

std::string time_text(std::int32_t time_stamp) {
    // Three letters a name, in arrays of characters rather than of pointers,
    // which a position-independent program would have to relocate.
    static constexpr char day_names[] = "SunMonTueWedThuFriSat";
    static constexpr char month_names[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    std::tm t{};
    to_local_time(time_stamp, t);
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%.3s %.3s %02d %02d:%02d:%02d %4d\n", day_names + t.tm_wday % 7 * 3,
                                month_names + t.tm_mon % 12 * 3, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                                t.tm_year + 1900);
    return std::string(text, static_cast<std::size_t>(n));
}

}  // namespace tol
