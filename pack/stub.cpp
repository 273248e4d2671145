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
    if (at == std::string_view::npos || bytes.size() - at < sizeof(stub_size_record)) return std::nullopt;
    const unsigned char* size = bytes.data() + at + offsetof(stub_size_record, size);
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
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 ||
        static_cast<std::uint64_t>(st.st_size) > largest_stub_size) {
        refusals.push_back(not_a_stub);
        return {};
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    constexpr std::size_t block = 1 << 16;
    std::vector<unsigned char> bytes;
    std::optional<std::uint32_t> recorded;
    while (bytes.size() < size) {
        const std::size_t got = bytes.size();
        bytes.resize(std::min(size, got + block));
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) {
            bytes.resize(got);
            continue;
        }
        if (n < 0) {
            refusals.push_back("tolpack: cannot read the stub " + shown + ": " + std::strerror(errno) + "\n");
            return {};
        }
        bytes.resize(got + static_cast<std::size_t>(n));
        if (n == 0) break;
        if (!recorded) {
            // Only the new bytes, and the end of a marker cut off before them.
            const std::size_t from = got < sizeof(stub_size_record) ? 0 : got - (sizeof(stub_size_record) - 1);
            recorded = recorded_stub_size(std::span(bytes).subspan(from));
            if (recorded && *recorded != size) break;
        }
    }
    if (!recorded || *recorded != bytes.size() || bytes.size() != size) {
        refusals.push_back(not_a_stub);
        return {};
    }
    return bytes;
}

}  // namespace tol::pack
