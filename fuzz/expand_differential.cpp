// The production expander against the plain reference expander: the same
// bytes and the same fatal message on every input, through the comparer of
// the differential tests.
//
// An input is one code stream, or two when its first two bytes give a split
// point inside the rest; the second stream then runs on the table the first
// one left, in both expanders, as the members of one archive do. An input
// that begins with 'G' instead seeds the tests' stream generator with its
// next eight bytes and compares as many generated streams as its tenth byte
// says (1 to 4), on one table, the odd ones in text mode.
//
// Built twice: against the expander as tolex has it, and as the
// self-extracting stub compiles it (its compact paths, for size).

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tests/expand/differential.h"

namespace {

void check(tol::test::differential::comparer& both, std::span<const unsigned char> stream, const char* which,
           bool text = false) {
    const std::string difference = both.compare(stream, text);
    if (!difference.empty()) tol::fuzz::fail(which, difference);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A fresh zero-filled table in both, so that each input stands on its own.
    static tol::test::differential::comparer both;
    both.restart();

    const std::span<const unsigned char> input(data, size);
    if (size >= 10 && data[0] == 'G') {
        std::uint64_t seed;
        std::memcpy(&seed, data + 1, sizeof seed);
        tol::test::differential::stream_generator generate(seed);
        const unsigned streams = 1 + data[9] % 4;
        for (unsigned i = 0; i < streams; ++i) check(both, generate.any(), "generated stream", i % 2 == 1);
        return 0;
    }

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
    check(both, first, "first stream");
    if (first.size() != size) check(both, second, "second stream, on the table of the first");
    return 0;
}
