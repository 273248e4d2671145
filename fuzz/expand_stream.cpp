// lzw_expander::expand_stream over arbitrary code streams. Every stream ends
// with the end code or one of the three fatal messages, and its output is
// bounded: each code takes at least 9 bits and writes at most one string of
// the 4000-place reverse stack.

#include <cstdint>
#include <memory>
#include <string_view>

#include "expand/lzw_expander.h"
#include "fuzz/fuzz_support.h"
#include "platform/fatal_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static tol::lzw_expander expander;
    tol::fuzz::counting_sink sink;
    tol::memory_source source({data, size});

    // A fresh zero-filled table, so that each input stands on its own.
    if (!expander.allocate_string_table()) return 0;
    {
        const auto out = std::make_unique<tol::out_stream>(sink, false);
        // Every way a stream can end is a status; a throw would be a fault.
        (void)expander.expand_stream(source, *out);
        out->flush();
    }
    expander.release_string_table();

    const std::size_t codes = size * 8 / 9;
    if (sink.count > codes * tol::lzw_expander::stack_size + 1)
        tol::fuzz::fail("expansion wrote more than its codes can stand for");
    return 0;
}
