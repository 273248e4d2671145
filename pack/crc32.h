#pragma once

#include <cstddef>
#include <cstdint>

#include "format/crc32.h"

namespace tol::pack {

// The running CRC-32 of one member's contents, for the integrity trailer.
class crc32 {
public:
    void update(const unsigned char* data, std::size_t size) { value_ = tol::crc32::update(value_, data, size); }
    std::uint32_t value() const { return value_; }
    void reset() { value_ = 0; }

private:
    std::uint32_t value_ = 0;
};

}  // namespace tol::pack
