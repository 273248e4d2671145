#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/fatal_error.h"
#include "platform/destination.h"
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

unique_fd create(const std::string& path) {
    return unique_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
}

// What is written is what the file holds, and a long file holds no disk
// past its end at any point: after each block reached it, as a run killed
// there would leave it, once it is done, and when a fatal error leaves it
// half written.
TEST(output_file, LongFilesHoldNoRoomPastTheirEndAtAnyPoint) {
    const test::scratch_dir dir;
    const std::vector<unsigned char> data = pattern((std::size_t{24} << 20) + 12345);
    for (const bool completed : {true, false}) {
        SCOPED_TRACE(completed);
        const std::string path = (dir.path() / (completed ? "done" : "cut")).string();
        const std::size_t size = completed ? data.size() : (std::size_t{8} << 20) + 777;
        {
            output_file file(create(path), "name", false);
            for (std::size_t at = 0; at < size;) {
                const std::size_t n = std::min<std::size_t>(1000000, size - at);
                file.stream().write(data.data() + at, n);
                at += n;
                ASSERT_TRUE(test::holds_no_room_past_its_end(path)) << "after " << at << " bytes";
            }
            if (completed) {
                file.complete(std::nullopt);
                file.close();
            }
        }
        EXPECT_TRUE(test::read_file(path) == std::string(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size)));
        EXPECT_TRUE(test::holds_no_room_past_its_end(path));
        EXPECT_EQ(std::filesystem::file_size(path), size);
    }
}

}  // namespace
}  // namespace tol
