#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "expand/code_reader.h"
#include "platform/byte_stream.h"

namespace tol {

// Codes with a meaning of their own; 259 to 4094 are defined while a stream
// is expanded.
inline constexpr std::uint16_t clear_code = 256;
inline constexpr std::uint16_t end_code = 258;
inline constexpr std::uint16_t first_string_code = 259;
inline constexpr std::uint16_t last_string_code = 4094;

// Decodes LZW code streams of 9 to 12 bits. One expander serves a whole run:
// the string table is allocated once and reused by every stream, and nothing
// is allocated while a stream is expanded.
class lzw_expander {
public:
    static constexpr std::size_t stack_size = 4000;
    static constexpr std::size_t prefix_entries = 5021;
    static constexpr std::size_t suffix_entries = 10042;

    lzw_expander();
    ~lzw_expander();
    lzw_expander(const lzw_expander&) = delete;
    lzw_expander& operator=(const lzw_expander&) = delete;

    // Allocates the zero-filled string table; throws "Unable to allocate
    // memory" when it cannot.
    void allocate_string_table();
    void release_string_table();

    // Expands one code stream from `source` up to its end code into
    // `destination`, through the stream's own buffer. Throws fatal_error
    // when the data runs out or a string outgrows the reverse stack; the
    // strings written before stay written, none of a string that overflows.
    void expand_stream(byte_source& source, out_stream& destination);

private:
    struct string_table;
    struct decoder_state;

    void expand_binary(byte_source& source, out_stream& destination);
    void expand_text(byte_source& source, out_stream& destination);
    static constexpr std::size_t no_code = 0xFFFF;
    static bool ordinary_code(string_table& t, decoder_state& s, std::uint32_t window, std::uint32_t generation_start,
                              std::uint32_t previous_window, std::size_t& unusual);
    template <bool one_code>
    static std::size_t expand_ordinary_codes(string_table& t, decoder_state& state, const unsigned char* limit,
                                             std::uint32_t window, std::uint32_t generation_start);
    static void finish_code(string_table& t, decoder_state& s, std::size_t code, std::size_t length,
                            std::uint32_t previous_window);
    void start_generation();
    void start_window();

    // Builds the string of `code` on the reverse stack from place `place`
    // upwards, last character lowest; returns the place of its first
    // character.
    std::size_t push_string(std::size_t code, std::size_t place);

    code_reader reader_;
    // The string table and what is kept beside it, in one block so that a
    // decoding loop reaches all of it from one register.
    std::unique_ptr<string_table> table_;
    std::uint32_t window_ = 0;
    std::uint32_t generation_start_ = 0;  // the window in which the generation began
    unsigned char reverse_stack_[stack_size];
};

}  // namespace tol
