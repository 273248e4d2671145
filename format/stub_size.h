#pragma once

#include <cstdint>

namespace tol {

// The record a self-extracting stub carries of its own size, which is where
// its archive begins: the marker, then the size as a 32-bit little-endian
// number. The stub's build writes the size in after linking
// (tolsfx/set_stub_size); readers find the record by its marker.
inline constexpr char stub_size_marker[] = "TOLSFX:STUBSIZE";

struct stub_size_record {
    char marker[sizeof stub_size_marker];
    std::uint32_t size;
};

}  // namespace tol
