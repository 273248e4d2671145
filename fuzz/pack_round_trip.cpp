// The packer's encoders against the plain reference expander: whatever the
// input, policy and number of threads, the code stream expands to exactly
// the input, and the adaptive stream is the same on any number of threads.
//
// The first byte chooses: bits 0-1 the policy (adaptive, never, when full,
// every 1 to 64 codes by the second byte), bits 2-3 the threads (1 to 4),
// bits 4-7 how many times the rest is repeated, 2^k times up to 2^15, so
// that a short input reaches several chunks of the adaptive policy and its
// repetitive runs. The rest is the data.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "pack/chunked_encoder.h"
#include "pack/lzw_encoder.h"
#include "tests/support/reference_expander.h"

namespace {

namespace pack = tol::pack;

struct vector_output final : pack::byte_output {
    std::vector<unsigned char> data;
    void write(const unsigned char* d, std::size_t size) override { data.insert(data.end(), d, d + size); }
};

// Feeds the data in pieces whose sizes the data itself picks.
template <typename Encoder>
void feed(Encoder& encoder, std::span<const unsigned char> data) {
    std::size_t at = 0;
    for (std::size_t step = 1; at < data.size(); step = step * 5 % 200003 + 1) {
        const std::size_t piece = std::min(data.size() - at, step);
        encoder.feed(data.subspan(at, piece));
        at += piece;
    }
}

void check_expands(const std::vector<unsigned char>& stream, const std::vector<unsigned char>& data, const char* which) {
    tol::reference::string_table table;
    const tol::reference::expansion got = tol::reference::expand(stream, table);
    if (!got.failure.empty()) tol::fuzz::fail(which, got.failure);
    if (got.output != data) tol::fuzz::fail(which, "expands to other bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size < 2) return 0;
    const unsigned choice = input[0];
    const unsigned threads = 1 + (choice >> 2 & 3);
    const unsigned repeats = 1u << std::min(15u, choice >> 4);
    std::vector<unsigned char> data;
    const std::span<const unsigned char> piece(input + 1, size - 1);
    // At most about 4 MiB, so that one input runs quickly.
    for (unsigned i = 0; i < repeats && data.size() < (std::size_t{4} << 20); ++i)
        data.insert(data.end(), piece.begin(), piece.end());

    static vector_output out;
    out.data.clear();
    switch (choice & 3) {
    case 0: {
        static pack::chunked_encoder chunked(out);
        chunked.restart(threads, data.size());
        feed(chunked, data);
        chunked.finish();
        const std::vector<unsigned char> stream = out.data;
        check_expands(stream, data, "adaptive, chunked");
        if (threads > 1) {
            out.data.clear();
            chunked.restart(1, data.size());
            feed(chunked, data);
            chunked.finish();
            if (out.data != stream) tol::fuzz::fail("adaptive", "another stream on one thread");
        }
        return 0;
    }
    case 1:
    case 2:
    case 3: {
        const pack::clear_setting setting = (choice & 3) == 1   ? pack::clear_setting{pack::clear_policy::never, 0}
                                            : (choice & 3) == 2 ? pack::clear_setting{pack::clear_policy::when_full, 0}
                                                                : pack::clear_setting{pack::clear_policy::interval,
                                                                                      1 + input[1] % 64u};
        static pack::lzw_encoder encoder(out, setting);
        encoder.restart(setting);
        feed(encoder, data);
        encoder.finish();
        check_expands(out.data, data, "one stream");
        return 0;
    }
    }
    return 0;
}
