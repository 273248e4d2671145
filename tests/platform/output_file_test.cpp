#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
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

// The room reserved ahead of the writes reaches no further than the file
// can become (a stored member's length) nor past the file-size limit, and
// as far as a step ahead when neither bounds it: seen while the file is
// still being written, and gone once it is done.
TEST(room_ahead, ReachesNoFurtherThanTheFileCanBecomeOrTheLimit) {
    const test::scratch_dir dir;
    constexpr std::int64_t written = room_ahead::start + 200000;
    constexpr std::int64_t slack = 64 * 1024;
    struct row {
        std::int64_t most;
        std::optional<rlim_t> limit;
        std::int64_t at_least;  // allocated while writing
        std::int64_t at_most;
    };
    const row rows[] = {
        {room_ahead::unbounded, std::nullopt, room_ahead::start + room_ahead::step, written + room_ahead::step + slack},
        {written + 100000, std::nullopt, written + 100000 - slack, written + 100000 + slack},
        {room_ahead::unbounded, rlim_t{3} << 20, (std::int64_t{3} << 20) - slack, (std::int64_t{3} << 20) + slack},
        {written + 100000, rlim_t{3} << 20, written + 100000 - slack, written + 100000 + slack},
    };
    const std::vector<unsigned char> data = pattern(static_cast<std::size_t>(written));
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.most << " " << (r.limit ? *r.limit : 0));
        const std::string path = (dir.path() / "file").string();
        struct rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        if (r.limit) {
            const struct rlimit lower {*r.limit, saved.rlim_max};
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lower), 0);
        }
        {
            const unique_fd fd = create(path);
            room_ahead room(fd.get(), r.most);
            for (std::int64_t at = 0; at < written;) {
                const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(65536, written - at));
                room.prepare(n);
                ASSERT_EQ(::write(fd.get(), data.data() + at, n), static_cast<ssize_t>(n));
                room.written(n);
                at += static_cast<std::int64_t>(n);
            }
            const std::int64_t held = look(path).allocated;
            EXPECT_GE(held, r.at_least);
            EXPECT_LE(held, r.at_most);
        }
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
        EXPECT_LE(look(path).allocated, written + slack);
        ::unlink(path.c_str());
    }
}

}  // namespace
}  // namespace tol
