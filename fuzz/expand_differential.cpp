// The production expander against the plain reference expander: the same
// bytes and the same fatal message on every input. The input is one code
// stream, or two when its first two bytes give a split point inside the
// rest; the second stream then runs on the table the first one left, in both
// expanders, as the members of one archive do.

#include <cstdint>
#include <span>
#include <string>

#include "expand/lzw_expander.h"
#include "fuzz/fuzz_support.h"
#include "platform/fatal_error.h"
#include "tests/reference/reference_expander.h"

namespace {

struct production_result {
    std::string output;
    std::string failure;
};

production_result expand_production(tol::lzw_expander& expander, std::span<const unsigned char> stream) {
    static tol::out_stream out;
    tol::fuzz::capture_sink sink;
    tol::memory_source source(stream);
    production_result result;
    out.attach(sink, false);
    try {
        expander.expand_stream(source, out);
    } catch (const tol::fatal_error& e) {
        result.failure = e.message();
    }
    out.abandon();
    result.output = std::move(sink.text);
    return result;
}

void compare(tol::lzw_expander& expander, tol::reference::string_table& table, std::span<const unsigned char> stream,
             const char* which) {
    const production_result got = expand_production(expander, stream);
    const tol::reference::expansion want = tol::reference::expand(stream, table);
    if (got.failure != want.failure) tol::fuzz::fail(which, "message: " + got.failure + " | reference: " + want.failure);
    if (got.output != std::string(want.output.begin(), want.output.end()))
        tol::fuzz::fail(which, "output differs from the reference, " + std::to_string(got.output.size()) + " against " +
                                   std::to_string(want.output.size()) + " bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static tol::lzw_expander expander;
    expander.allocate_string_table();
    tol::reference::string_table table;

    const std::span<const unsigned char> input(data, size);
    std::span<const unsigned char> first = input;
    std::span<const unsigned char> second;
    if (size >= 2) {
        const std::size_t split = std::size_t{data[0]} << 8 | data[1];
        const std::span<const unsigned char> rest = input.subspan(2);
        if (split <= rest.size()) {
            first = rest.first(split);
            second = rest.subspan(split);
        }
    }
    compare(expander, table, first, "first stream");
    if (first.size() != size) compare(expander, table, second, "second stream, on the table of the first");
    expander.release_string_table();
    return 0;
}
