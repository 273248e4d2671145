#include "platform/input_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/fatal_error.h"
#include "platform/input_file.h"
#include "tests/support/program_runner.h"

namespace tol {
namespace {

using bytes = std::vector<unsigned char>;

// 20,000 bytes in which no 4096-byte block repeats another.
bytes sample() {
    bytes data(20000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + i / 251);
    return data;
}

// One step of a walk over a stream, and what the bytes say it must give.
struct step {
    enum { get, read, seek, skip } op;
    std::int64_t amount;
};

// The walk as the bytes alone decide it: the position after each step and
// the bytes each step delivered.
struct walk_record {
    std::vector<std::int64_t> positions;
    std::vector<bytes> delivered;
    bool operator==(const walk_record&) const = default;
};

walk_record expected_walk(const bytes& data, const std::vector<step>& steps) {
    walk_record r;
    std::int64_t p = 0;
    const auto size = static_cast<std::int64_t>(data.size());
    for (const step& s : steps) {
        bytes got;
        switch (s.op) {
        case step::get:
        case step::read: {
            const std::int64_t want = s.op == step::get ? 1 : s.amount;
            for (std::int64_t i = 0; i < want && p < size; ++i) got.push_back(data[static_cast<std::size_t>(p++)]);
            break;
        }
        case step::seek: p = s.amount; break;
        case step::skip: p += s.amount; break;
        }
        r.positions.push_back(p);
        r.delivered.push_back(got);
    }
    return r;
}

walk_record walk(input_stream& in, const std::vector<step>& steps) {
    walk_record r;
    for (const step& s : steps) {
        bytes got;
        switch (s.op) {
        case step::get: {
            const int c = in.get();
            if (c >= 0) got.push_back(static_cast<unsigned char>(c));
            break;
        }
        case step::read: {
            got.resize(static_cast<std::size_t>(s.amount));
            got.resize(in.read(got.data(), got.size()));
            break;
        }
        case step::seek: EXPECT_TRUE(in.seek(s.amount)); break;
        case step::skip: EXPECT_TRUE(in.skip(s.amount)); break;
        }
        r.positions.push_back(in.tell());
        r.delivered.push_back(got);
    }
    return r;
}

// Steps that only go forward, as every reader of an archive moves: reads
// within the buffer and past it (a read larger than the buffer bypasses it),
// skips within the buffer, across several buffers, and past the end, where
// the position is where a seek would put it and the next read finds the end.
const std::vector<step> forward_steps = {
    {step::get, 0},      {step::read, 10},    {step::read, 9000},  {step::skip, 0},    {step::skip, 100},
    {step::get, 0},      {step::seek, 12000}, {step::read, 3},     {step::skip, 8209}, {step::get, 0},
    {step::read, 5000},  {step::skip, 10000}, {step::get, 0},      {step::read, 7},    {step::seek, 40000},
    {step::get, 0},
};

// Steps that also go back: into the buffered bytes, before them, and back
// from past the end. The third and fourth steps are a read larger than the
// buffer and a seek back into the range the buffer covered before it.
const std::vector<step> seeking_steps = {
    {step::read, 10},   {step::read, 9000}, {step::seek, 5000}, {step::get, 0},      {step::read, 20},
    {step::seek, 4096}, {step::get, 0},     {step::seek, 0},    {step::read, 4097},  {step::seek, 19999},
    {step::get, 0},     {step::get, 0},     {step::seek, 30000}, {step::read, 5},    {step::seek, 10},
    {step::read, 100},  {step::seek, 8000}, {step::read, 4096}, {step::seek, 8100},  {step::read, 2},
};

// Each kind of stream over the same bytes: a memory one, a file, a pipe.
// The test owns the stream it opens.
struct open_streams {
    std::unique_ptr<memory_input> memory;
    std::unique_ptr<input_file> file;
    test::scratch_dir dir;
};

struct stream_kind {
    const char* name;
    input_stream& (*open)(const bytes&, open_streams&);
};

input_file open_file_of(const bytes& data, test::scratch_dir& dir) {
    const auto path = dir / "data";
    test::write_file(path, data);
    return input_file(open_file(path.c_str(), "rb"), "data");
}

// A pipe that already holds all of the bytes and whose writing end is
// closed: the pipe's buffer (64 KiB) takes them whole.
input_file open_pipe_of(const bytes& data) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fds[1]);
    return input_file(unique_fd(fds[0]), "pipe");
}

const stream_kind memory_kind = {"memory", [](const bytes& data, open_streams& s) -> input_stream& {
                                     s.memory = std::make_unique<memory_input>(data, "memory");
                                     return *s.memory;
                                 }};
const stream_kind file_kind = {"file", [](const bytes& data, open_streams& s) -> input_stream& {
                                   s.file = std::make_unique<input_file>(open_file_of(data, s.dir));
                                   return *s.file;
                               }};
const stream_kind pipe_kind = {"pipe", [](const bytes& data, open_streams& s) -> input_stream& {
                                   s.file = std::make_unique<input_file>(open_pipe_of(data));
                                   return *s.file;
                               }};

void PrintTo(const stream_kind& kind, std::ostream* os) { *os << kind.name; }

class input_stream_test : public ::testing::TestWithParam<stream_kind> {
protected:
    input_stream& open(const bytes& data) { return GetParam().open(data, streams_); }

    open_streams streams_;
};

// Only the streams that can be positioned go back.
class positionable_stream_test : public input_stream_test {};

std::string kind_name(const ::testing::TestParamInfo<stream_kind>& param) { return param.param.name; }

TEST_P(input_stream_test, ForwardWalkGivesTheBytesAtEachPosition) {
    const bytes data = sample();
    input_stream& in = open(data);
    EXPECT_EQ(walk(in, forward_steps), expected_walk(data, forward_steps));
}

TEST_P(positionable_stream_test, SeeksBackGiveTheBytesAtEachPosition) {
    const bytes data = sample();
    input_stream& in = open(data);
    EXPECT_EQ(walk(in, seeking_steps), expected_walk(data, seeking_steps));
}

TEST_P(input_stream_test, NegativePositionIsRefusedAndChangesNothing) {
    const bytes data = sample();
    input_stream& in = open(data);
    ASSERT_TRUE(in.skip(300));
    EXPECT_FALSE(in.seek(-1));
    EXPECT_FALSE(in.skip(-301));
    EXPECT_EQ(in.tell(), 300);
    EXPECT_EQ(in.get(), data[300]);
}

INSTANTIATE_TEST_SUITE_P(Kinds, input_stream_test, ::testing::Values(memory_kind, file_kind, pipe_kind), kind_name);
INSTANTIATE_TEST_SUITE_P(Kinds, positionable_stream_test, ::testing::Values(memory_kind, file_kind), kind_name);

TEST(input_file, MovingKeepsThePositionAndTheBufferedBytes) {
    const bytes data = sample();
    test::scratch_dir dir;
    input_file first = open_file_of(data, dir);
    ASSERT_EQ(first.get(), data[0]);
    input_file second(std::move(first));
    EXPECT_EQ(second.tell(), 1);
    EXPECT_EQ(second.get(), data[1]);
    input_file third = open_pipe_of(data);
    third = std::move(second);
    EXPECT_EQ(third.get(), data[2]);
    ASSERT_TRUE(third.seek(0));
    EXPECT_EQ(third.get(), data[0]);
}

// A pipe cannot go back to bytes it no longer holds: that is a fatal error
// naming the stream, never a silent stay where it is.
TEST(input_file, GoingBackOnAPipeIsFatal) {
    // More than one buffer's worth, and still within what a pipe holds.
    static_assert(input_file::buffer_size + 20000 <= 65536);
    bytes data(input_file::buffer_size + 20000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + i / 251);
    input_file in = open_pipe_of(data);
    const std::int64_t far = static_cast<std::int64_t>(input_file::buffer_size) + 10000;
    ASSERT_TRUE(in.skip(far));
    // Back within the bytes still buffered is no move at all.
    ASSERT_TRUE(in.seek(far - 10));
    EXPECT_EQ(in.get(), data[static_cast<std::size_t>(far - 10)]);
    try {
        in.seek(10);
        FAIL() << "no error";
    } catch (const fatal_error& e) {
        EXPECT_EQ(e.message(), "Cannot read archive pipe: Illegal seek\n");
    }
}

// A positioning that fails for any reason but a pipe's is fatal too.
TEST(input_file, FailedPositioningIsFatal) {
    input_file in(unique_fd(), "gone");
    try {
        in.seek(100);
        FAIL() << "no error";
    } catch (const fatal_error& e) {
        EXPECT_EQ(e.message(), "Cannot read archive gone: Bad file descriptor\n");
    }
}

}  // namespace
}  // namespace tol
