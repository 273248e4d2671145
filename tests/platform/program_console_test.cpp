#include "platform/console.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/fatal_error.h"
#include "tests/support/in_process.h"

namespace tol {
namespace {

using test::outcome;

struct run_case {
    const char* name;
    // A body that only throws must spell out its int return type: its lambda would otherwise
    // deduce void and not convert to this.
    std::function<int(const console&)> body;
    // A failing output changes the outcome only once something was printed: the row that writes
    // nothing still ends with code 0 and no message.
    bool failing_output;
    outcome expected;
};

void say(const console& io, std::string_view text) { io.out.print(text); }

// How the end of a program body becomes an exit code and messages: the one
// entry point of the programs, the tests and the fuzz targets.
const run_case run_cases[] = {
    {"returns_its_code", [](const console& io) { say(io, "a\n"); return 0; }, false, {0, "a\r\n", ""}},
    {"returns_another_code", [](const console&) { return 3; }, false, {3, "", ""}},
    {"fatal_error_keeps_its_output",
     [](const console& io) -> int {
         say(io, "before\n");
         throw fatal_error("File x cannot be opened\n");
     },
     false, {1, "before\r\n", "File x cannot be opened\n"}},
    {"fatal_error_with_a_zero_byte",
     [](const console&) -> int { throw fatal_error(std::string("Invalid file code \0\n", 20)); }, false,
     {1, "", std::string("Invalid file code \0\n", 20)}},
    {"out_of_memory",
     [](const console& io) -> int {
         say(io, "partial\n");
         throw std::bad_alloc();
     },
     false, {1, "partial\r\n", "Unable to allocate memory\n"}},
    {"failed_output", [](const console& io) { say(io, "lost\n"); return 0; }, true, {1, "", "Cannot write standard output\n"}},
    {"failed_output_after_a_fatal_error",
     [](const console& io) -> int {
         // The fatal error's message comes first and the output failure is added after it; neither
         // hides the other, and the code is 1.
         say(io, "lost\n");
         throw fatal_error("Archive a is damaged\n");
     },
     true, {1, "", "Archive a is damaged\nCannot write standard output\n"}},
    {"nothing_written_to_a_failing_output", [](const console&) { return 0; }, true, {0, "", ""}},
};

void PrintTo(const run_case& c, std::ostream* os) { *os << c.name; }

class program_console_test : public ::testing::TestWithParam<run_case> {};

TEST_P(program_console_test, EndOfTheBodyBecomesTheExitCode) {
    const run_case& c = GetParam();
    EXPECT_EQ(test::run_in_process(c.body, {.answers = "", .failing_output = c.failing_output}), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Endings, program_console_test, ::testing::ValuesIn(run_cases),
                         [](const ::testing::TestParamInfo<run_case>& param) { return std::string(param.param.name); });

// A program that names itself (tolvane, tolpack): its lines begin with its
// prefix, its standard output passes bytes unchanged, and running out of
// memory or failing to write standard output are said in its own words.
TEST(program_console, StyleOfAProgramThatNamesItself) {
    const console_style style{.text_output = false,
                              .out_of_memory = "prog: out of memory\n",
                              .output_failed = "prog: cannot write standard output\n",
                              .prefix = "prog: "};
    for (const bool failing_output : {false, true}) {
        SCOPED_TRACE(failing_output);
        test::capture_sink out(failing_output), err;
        memory_source in({});
        const auto program = std::make_unique<program_console<test::capture_sink>>(out, err, in, style);
        const int code = program->run([](const console& io) -> int {
            io.out.print("a\n");
            io.say("a.tol: damaged");
            throw std::bad_alloc();
        });
        EXPECT_EQ(code, 1);
        EXPECT_EQ(out.text, failing_output ? "" : "a\n");
        EXPECT_EQ(err.text, failing_output ? "prog: a.tol: damaged\nprog: out of memory\nprog: cannot write standard output\n"
                                           : "prog: a.tol: damaged\nprog: out of memory\n");
    }
}

// Other exceptions are not the entry point's to hide.
TEST(program_console, OtherExceptionsPassThrough) {
    EXPECT_THROW(test::run_in_process([](const console&) -> int { throw std::logic_error("bug"); }), std::logic_error);
}

}  // namespace
}  // namespace tol
