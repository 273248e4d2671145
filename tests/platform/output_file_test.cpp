#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/fatal_error.h"
#include "platform/member_file.h"
#include "tests/support/program_runner.h"

namespace tol {
namespace {

std::vector<unsigned char> pattern(std::size_t size) {
    std::vector<unsigned char> out(size);
    std::uint32_t seed = 3;
    for (unsigned char& b : out) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<unsigned char>(seed >> 23);
    }
    return out;
}

// The bytes of a file and the room the file system gives it.
struct on_disk {
    std::string bytes;
    std::int64_t allocated = 0;
};

on_disk look(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return {test::read_file(path), static_cast<std::int64_t>(st.st_blocks) * 512};
}

unique_fd create(const std::string& path) {
    return unique_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
}

// What is written is what the file holds, and a long file keeps no room
// past its end once it is done, nor when a fatal error leaves it half
// written: the room reserved ahead of the writes is given back either way.
TEST(output_file, LongFilesKeepNoRoomPastTheirEnd) {
    const test::scratch_dir dir;
    const std::vector<unsigned char> data = pattern(3 * room_ahead::step + 12345);
    // A page of the file system's blocks past the end at most, in case the
    // last one is shared with metadata.
    constexpr std::int64_t slack = 64 * 1024;
    for (const bool completed : {true, false}) {
        SCOPED_TRACE(completed);
        const std::string path = (dir.path() / (completed ? "done" : "cut")).string();
        const std::size_t size = completed ? data.size() : room_ahead::step + 777;
        {
            output_file file(create(path), "name", false);
            for (std::size_t at = 0; at < size;) {
                const std::size_t n = std::min<std::size_t>(100000, size - at);
                file.stream().write(data.data() + at, n);
                at += n;
            }
            if (completed) {
                file.complete(std::nullopt);
                file.close();
            }
        }
        const on_disk f = look(path);
        EXPECT_EQ(f.bytes, std::string(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size)));
        EXPECT_LE(f.allocated, static_cast<std::int64_t>(size) + slack);
    }
}

}  // namespace
}  // namespace tol
