#include "expand/lzw_expander.h"

#include <cstdint>
#include <cstring>
#include <new>


namespace tol {

lzw_expander::lzw_expander() = default;
lzw_expander::~lzw_expander() = default;

bool lzw_expander::allocate_string_table() {
    // The table zero-filled, so that a stream using entries it never
    // defined expands the same way on every run. The window is left as it
    // is: no byte of it is handed over before it has been written, and its
    // pages are only touched as far as the output reaches.
    tables_.reset(new (std::nothrow) lzw_tables);
    if (!tables_) return false;
    std::memset(tables_->prefix, 0, sizeof tables_->prefix);
    std::memset(tables_->suffix, 0, sizeof tables_->suffix);
    std::memset(tables_->at, 0, sizeof tables_->at);
    std::memset(tables_->length, 0, sizeof tables_->length);
    tables_->touched = 0;
    std::memset(tables_->byte_values, 0, sizeof tables_->byte_values);
    // A byte code is copied from the byte values, for good.
    for (unsigned c = 0; c < 256; ++c) {
        tables_->byte_values[c] = static_cast<unsigned char>(c);
        tables_->at[c] = reinterpret_cast<std::uintptr_t>(tables_->byte_values + c);
        tables_->length[c] = 1;
    }
    return true;
}

void lzw_expander::release_string_table() { tables_.reset(); }

expand_status lzw_expander::expand_stream(byte_source& source, out_stream& destination) {
    return decode_stream(*tables_, reader_, reverse_stack_, source, destination);
}

}  // namespace tol
