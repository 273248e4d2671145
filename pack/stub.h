#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tol::pack {

// The largest file taken for a stub, and so where its record can lie: the
// stubs this packer writes are far smaller, and a file of any size is not
// read whole to find out.
constexpr std::size_t largest_stub_size = 16 << 20;

// The size a tolsfx stub records of itself (the record after its marker),
// where its archive begins; nothing when the bytes hold no such record.
std::optional<std::uint32_t> recorded_stub_size(std::span<const unsigned char> bytes);

// Reads the stub for a self-extracting file whole, so that what is copied is
// what was checked. It must be a regular file (opened without blocking, so a
// FIFO cannot hang the run) of at most `largest_stub_size` bytes whose
// recorded size is its own size: not an empty file, another program or a
// self-extracting file with its archive. It is read only up to its record
// until that has been found to match.
// A reason to refuse it is appended to `refusals` as a whole line, and the
// result is then empty.
std::vector<unsigned char> read_stub(const std::string& path, std::vector<std::string>& refusals);

}  // namespace tol::pack
