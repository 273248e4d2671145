#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Code streams made by hand and worked through the expansion rules by hand:
// what each one writes and how it ends. The expander's own tests, the
// hostile-input tests through tolex and the fuzz seeds all start from this
// one table. The table starts zero-filled, so an entry no stream defined
// stands for prefix 0, suffix 0.
namespace tol::test {

inline constexpr std::string_view premature_end = "Premature end of data\n";
inline constexpr std::string_view stack_overflow = "Stack overflow in expansion\n";

struct code_stream_case {
    const char* name;                  // letters, digits and '_': a test name as it is
    std::vector<std::uint16_t> codes;  // packed with the width schedule
    std::string output;                // everything written
    std::string_view failure;          // empty: the stream decodes
};

inline const std::vector<code_stream_case>& hand_made_code_streams() {
    using namespace std::string_literals;
    static const std::vector<code_stream_case> cases = {
        {"single_byte", {65, 258}, "A", ""},
        {"code_equal_to_next_free", {65, 259, 258}, "AAA", ""},
        {"two_string_codes", {65, 66, 259, 261, 258}, "ABABABA", ""},
        // 259 = AB, 260 = BC, 261 = CA, 262 = ABB, 263 = BCC.
        {"entries_defined_one_after_another", {65, 66, 67, 259, 260, 261, 262, 258}, "ABCABBCCAABB", ""},
        // After a clear code, 259 is the next free code again, not AB.
        {"clear_restarts_the_table", {65, 66, 256, 67, 259, 258}, "ABCCC", ""},
        // The code after a clear code is a byte, even 256, 257 or 258.
        {"end_code_after_clear_is_a_byte", {65, 256, 258, 258}, "A\x02"s, ""},
        {"clear_code_after_clear_is_a_byte", {65, 256, 256, 258}, "A\x00"s, ""},
        {"first_code_end_code_is_a_byte", {258, 258}, "\x02"s, ""},
        {"first_code_clear_code_is_a_byte", {256, 66, 258}, "\x00"s "B", ""},
        {"first_code_above_255_writes_its_low_byte", {300, 258}, "\x2C", ""},
        {"code_after_clear_above_255_writes_its_low_byte", {65, 256, 0x1FF, 258}, "A\xFF", ""},
        // A third clear in a row is a clear again.
        {"clear_after_clear_then_a_string", {65, 256, 256, 66, 259, 258}, "A\0B\0\0B"s, ""},
        {"three_clears", {65, 256, 256, 256, 66, 258}, "A\0B"s, ""},
        // A code above the next free code is the previous string and its own
        // first character, like the code equal to it.
        {"code_above_next_free", {65, 66, 300, 258}, "ABBB", ""},
        {"first_string_code_above_next_free_then_its_undefined_entry", {65, 500, 500, 258}, "AAA\0\0A"s, ""},
        // Before the clear, 262 was about to be D and its next byte; after it,
        // 262 is above the next free code 259 and nothing of that is copied.
        {"entry_of_before_a_clear_above_next_free", {65, 66, 67, 68, 256, 65, 262, 258}, "ABCDAAA", ""},
        {"entry_being_defined_first_after_a_clear", {65, 66, 256, 259, 259, 258}, "AB\x03" "AB\x03", ""},
        // Entries that no stream defines: 257, and 256 to 258 as prefixes.
        {"code_257_as_a_table_reference", {65, 257, 258}, "A\0\0"s, ""},
        {"code_257_as_a_prefix", {65, 256, 257, 66, 259, 258}, "A\x01" "B\0\0B"s, ""},
        {"code_258_as_a_prefix", {65, 256, 258, 66, 259, 258}, "A\x02" "B\0\0B"s, ""},
        {"bytes_after_the_end_code_are_ignored", {65, 258, 66, 67}, "A", ""},
        // Must fail.
        {"prefix_loop_overflows_the_stack", {65, 260, 65, 260, 258}, "AAAA", stack_overflow},
        {"prefix_loop_right_after_clear", {66, 256, 65, 260, 65, 260, 258}, "BAAAA", stack_overflow},
        {"loop_made_after_a_clear", {65, 66, 256, 259, 259, 259, 258}, "AB\x03" "AB\x03", stack_overflow},
        {"end_code_missing", {65, 66}, "AB", premature_end},
        {"nothing_after_clear", {65, 256}, "A", premature_end},
    };
    return cases;
}

}  // namespace tol::test
