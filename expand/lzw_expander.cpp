#include "expand/lzw_expander.h"

#include <new>

#include "platform/fatal_error.h"

namespace tol {

lzw_expander::lzw_expander() = default;
lzw_expander::~lzw_expander() = default;

void lzw_expander::allocate_string_table() {
    // Zero-filled, so that a stream using entries it never defined expands
    // the same way on every run.
    tables_.reset(new (std::nothrow) lzw_tables());
    if (!tables_) throw fatal_error("Unable to allocate memory\n");
    for (unsigned c = 0; c < 256; ++c) {
        tables_->byte_values[c] = static_cast<unsigned char>(c);
        tables_->length[c] = 1;
    }
}

void lzw_expander::release_string_table() { tables_.reset(); }

void lzw_expander::expand_stream(byte_source& source, out_stream& destination) {
    decode_stream(*tables_, reader_, reverse_stack_, source, destination);
}

}  // namespace tol
