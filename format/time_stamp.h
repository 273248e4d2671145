#pragma once

#include <cstdint>
#include <string>

namespace tol {

// The time text of an entry time stamp in local time (TZ honoured):
// "Tue Mar 02 09:05:07 1993\n", 25 characters for the years 1000 to 9999.
std::string time_text(std::int32_t time_stamp);

}  // namespace tol
