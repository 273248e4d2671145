#pragma once

#include <cstdint>

namespace tol {

// The size of this program's own executable, which is where the archive of a
// self-extracting file begins. The build writes it into the executable after
// linking (set_stub_size), into the record that follows the marker.
inline constexpr char stub_size_marker[] = "TOLSFX:STUBSIZE";

struct stub_size_record {
    char marker[sizeof stub_size_marker];
    std::uint32_t size;
};

std::uint32_t stub_size();

}  // namespace tol
