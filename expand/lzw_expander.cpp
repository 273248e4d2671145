#include "expand/lzw_expander.h"

#include <new>

#include "platform/fatal_error.h"

namespace tol {

void lzw_expander::allocate_string_table() {
    // Zero-filled, so that a stream using entries it never defined expands
    // the same way on every run.
    prefix_.reset(new (std::nothrow) std::uint16_t[prefix_entries]());
    suffix_.reset(new (std::nothrow) unsigned char[suffix_entries]());
    if (!prefix_ || !suffix_) {
        release_string_table();
        throw fatal_error("Unable to allocate memory\n");
    }
}

void lzw_expander::release_string_table() {
    prefix_.reset();
    suffix_.reset();
}

std::size_t lzw_expander::push_string(unsigned code, std::size_t place) {
    // A damaged stream can make the prefix entries form a loop; the stack
    // limit is what ends it.
    while (code > 255) {
        if (place >= stack_size) throw fatal_error("Stack overflow in expansion\n");
        reverse_stack_[place++] = suffix_[code];
        code = prefix_[code];
    }
    if (place >= stack_size) throw fatal_error("Stack overflow in expansion\n");
    reverse_stack_[place] = static_cast<unsigned char>(code);
    return place;
}

void lzw_expander::expand_stream(byte_source& source, out_stream& destination) {
    unsigned width = 9;
    unsigned next_free = first_string_code;
    reader_.start_stream();

    // The first code, and the code after every clear code, stands for a
    // single byte whatever its value.
    unsigned previous = reader_.read_code(9, source);
    unsigned char first_char = static_cast<unsigned char>(previous);
    destination.put(first_char);

    for (;;) {
        const unsigned code = reader_.read_code(width, source);
        if (code == end_code) return;
        if (code == clear_code) {
            width = 9;
            previous = reader_.read_code(9, source);
            first_char = static_cast<unsigned char>(previous);
            destination.put(first_char);
            next_free = first_string_code;
            continue;
        }

        std::size_t top;
        if (code < next_free) {
            top = push_string(code, 0);
        } else {
            // The entry about to be defined (or, in a damaged stream, one
            // beyond it): the previous string plus its own first character.
            reverse_stack_[0] = first_char;
            top = push_string(previous, 1);
        }
        first_char = reverse_stack_[top];
        for (std::size_t place = top + 1; place-- > 0;) destination.put(reverse_stack_[place]);

        if (next_free <= last_string_code) {
            prefix_[next_free] = static_cast<std::uint16_t>(previous);
            suffix_[next_free] = first_char;
            ++next_free;
            width = next_free >= 2048 ? 12 : next_free >= 1024 ? 11 : next_free >= 512 ? 10 : 9;
        }
        previous = code;
    }
}

}  // namespace tol
