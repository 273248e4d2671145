/*
 * Loads the program a self-extracting archive starts with, and accepts it only when the size
 * recorded inside it equals the number of bytes read. read_stub checks and reads the file, then
 * recorded_stub_size searches those same bytes for the marker and decodes the size stored in the
 * record there. Each refusal adds one line to the caller's list and returns an empty vector.
 */
#include "pack/stub.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file.h"
#include "platform/shown_name.h"
#include "format/stub_size.h"

namespace tol::pack {

std::optional<std::uint32_t> recorded_stub_size(std::span<const unsigned char> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::string_view marker(stub_size_marker, sizeof stub_size_marker);
    const std::size_t at = text.find(marker);
    // Only the first marker counts; a record cut short by the end of the bytes is treated as none.
    if (at == std::string_view::npos || bytes.size() - at < sizeof(stub_size_record)) return std::nullopt;
    const unsigned char* size = bytes.data() + at + offsetof(stub_size_record, size);
    // Least significant byte first: 00 20 01 00 gives 0x12000, or 73728. The top byte is widened
    // first, since shifting it as an int could reach the sign bit.
    return static_cast<std::uint32_t>(size[0] | size[1] << 8 | size[2] << 16 | std::uint32_t{size[3]} << 24);
}

std::vector<unsigned char> read_stub(const std::string& path, std::vector<std::string>& refusals) {
    const std::string shown = shown_name(path);
    const std::string not_a_stub = "tolpack: " + shown + ": not a tolsfx stub\n";
    const unique_fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        refusals.push_back("tolpack: cannot read the stub " + shown + ": " + std::strerror(errno) + "\n");
        return {};
    }
    struct stat st {};
    // A stub records its size in 32 bits, and an archive must still fit
    // below the reading limit after it.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 || st.st_size >= 0x7FFFFFFF) {
        refusals.push_back(not_a_stub);
        return {};
    }
    std::vector<unsigned char> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            refusals.push_back("tolpack: cannot read the stub " + shown + ": " + std::strerror(errno) + "\n");
            return {};
        }
        // The file shrank after fstat; the resize below drops the unfilled tail, so the size
        // comparison sees only bytes really read.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    const std::optional<std::uint32_t> recorded = recorded_stub_size(bytes);
    // A stub recording 73728 with 1000 bytes appended reads as 74728 and is refused.
    if (!recorded || *recorded != bytes.size()) {
        refusals.push_back(not_a_stub);
        return {};
    }
    return bytes;
}

}  // namespace tol::pack
