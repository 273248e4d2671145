#pragma once

#include <cstddef>
#include <cstdint>

namespace tol::pack {

// CRC-32 of ISO 3309 (reflected polynomial 0xEDB88320, initial value and
// final XOR 0xFFFFFFFF), taken eight bytes at a step so that it keeps up with
// the encoder.
class crc32 {
public:
    void update(const unsigned char* data, std::size_t size);
    std::uint32_t value() const { return ~state_; }
    void reset() { state_ = 0xFFFFFFFFu; }

private:
    std::uint32_t state_ = 0xFFFFFFFFu;
};

}  // namespace tol::pack
