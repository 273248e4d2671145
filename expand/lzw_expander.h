#pragma once

#include <cstddef>
#include <memory>

#include "expand/code_reader.h"
#include "expand/lzw_decoder.h"
#include "platform/byte_stream.h"

namespace tol {

// Decodes LZW code streams of 9 to 12 bits. One expander serves a whole run:
// the string table is allocated once and reused by every stream, and nothing
// is allocated while a stream is expanded.
class lzw_expander {
public:
    static constexpr std::size_t stack_size = lzw::stack_size;

    lzw_expander();
    ~lzw_expander();
    lzw_expander(const lzw_expander&) = delete;
    lzw_expander& operator=(const lzw_expander&) = delete;

    // Allocates the zero-filled string table; false when it cannot.
    [[nodiscard]] bool allocate_string_table();
    void release_string_table();

    // Expands one code stream from `source` up to its end code into
    // `destination`, which gets the bytes a block at a time. When the data
    // runs out or a string outgrows the reverse stack, the strings written
    // before reach the destination, none of a string that overflows, and
    // the status says which.
    [[nodiscard]] expand_status expand_stream(byte_source& source, out_stream& destination);

    // The same a window at a time, for a caller that pulls the bytes; the
    // expansion uses this expander's table, which must be allocated.
    stream_expansion expansion() { return stream_expansion(*tables_, reader_, reverse_stack_); }

private:
    code_reader reader_;
    std::unique_ptr<lzw_tables> tables_;
    unsigned char reverse_stack_[stack_size];
};

}  // namespace tol
