// Micro-benchmarks of the decoding engine: read_code on its own, and
// expand_stream from memory into an out_stream whose sink drops the bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "expand/lzw_expander.h"
#include "tests/support/lzw_encoder.h"

namespace {

using bytes = std::vector<unsigned char>;

// Discards its input, so that the timings hold the expander and out_stream but no cost of storing
// or writing the output.
class null_sink : public tol::byte_sink {
public:
    void write(const unsigned char*, std::size_t) override {}
};

// The fixed seed gives the same data on each run, which keeps timings comparable. Whole words are
// appended until size is reached, and the final resize cuts the last one to fit.
bytes text_like(std::size_t size) {
    static const char* const words[] = {"static ", "inline ", "int ", "const ", "char* ", "return ", "struct ",
                                        "(void)", ";\n", "{\n", "}\n", "#define ", "_t ", "size ", "    "};
    std::mt19937_64 rng(1);
    bytes out;
    while (out.size() < size) {
        const char* w = words[rng() % std::size(words)];
        out.insert(out.end(), w, w + std::char_traits<char>::length(w));
    }
    out.resize(size);
    return out;
}

bytes random_data(std::size_t size) {
    std::mt19937_64 rng(2);
    bytes out(size);
    for (auto& b : out) b = static_cast<unsigned char>(rng());
    return out;
}

void BM_read_code(benchmark::State& state) {
    const unsigned width = static_cast<unsigned>(state.range(0));
    const bytes stream = random_data(1 << 20);
    // Rounds down so that no read runs past the data: 8,388,608 bits hold 932,067 codes of 9 bits,
    // with 5 bits left over.
    const std::size_t codes = stream.size() * 8 / width;
    tol::code_reader reader;
    for (auto _ : state) {
        tol::memory_source source(stream);
        // The reader outlives the iteration while the source and position are new, so it has to be
        // restarted before its first read.
        reader.start_stream();
        tol::code_reader::position at;
        unsigned sum = 0;
        for (std::size_t i = 0; i < codes; ++i) sum += reader.read_code(width, source, at);
        // Using the sum keeps the compiler from dropping the reads.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * codes));
}
// The narrowest and the widest code widths.
BENCHMARK(BM_read_code)->Arg(9)->Arg(12);

// state.range(0): the encoder policy, 0 never clears, 1 a clear when the
// table fills, 2 a clear every 1,000 codes.
tol::writer::compress_options policy(std::int64_t which) {
    tol::writer::compress_options options;
    if (which == 1) options.clear_when_full = true;
    if (which == 2) options.clear_interval = 1000;
    return options;
}

void expand_benchmark(benchmark::State& state, const bytes& data, bool text_mode) {
    // Encoded once, before the timed loop, so the encoder's cost is not measured.
    const bytes stream = tol::writer::lzw_compress(data, policy(state.range(0)));
    tol::lzw_expander expander;
    if (!expander.allocate_string_table()) return;
    null_sink sink;
    tol::out_stream out(sink, text_mode);
    for (auto _ : state) {
        tol::memory_source source(stream);
        benchmark::DoNotOptimize(expander.expand_stream(source, out));
        // out is shared by all iterations; flushing here charges each one for its own buffered
        // bytes and leaves none to the next.
        out.flush();
    }
    // The rate counts expanded bytes, not the bytes of the compressed stream.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
    expander.release_string_table();
}

void BM_expand_text(benchmark::State& state) { expand_benchmark(state, text_like(8 << 20), false); }
void BM_expand_text_mode(benchmark::State& state) { expand_benchmark(state, text_like(8 << 20), true); }
void BM_expand_random(benchmark::State& state) { expand_benchmark(state, random_data(8 << 20), false); }
// In a run of one byte each LZW string can be a byte longer than the last, so ten codes cover 55
// bytes: this case weighs copying long strings over reading codes.
void BM_expand_run(benchmark::State& state) { expand_benchmark(state, bytes(32 << 20, 'a'), false); }
// The first 16 MiB of the file that TOL_BENCH_CORPUS names (one of
// bench/run.sh's corpora, say): data that nothing here was tuned for.
const bytes& corpus() {
    // The static is filled on the first call only, so the three policies share one read. An unset
    // variable or a file that cannot be opened leaves it empty, which BM_expand_corpus turns into
    // a skip.
    static const bytes data = [] {
        bytes read;
        if (const char* name = std::getenv("TOL_BENCH_CORPUS")) {
            std::ifstream file(name, std::ios::binary);
            read.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
            if (read.size() > (16u << 20)) read.resize(16u << 20);
        }
        return read;
    }();
    return data;
}
void BM_expand_corpus(benchmark::State& state) {
    if (corpus().empty()) {
        state.SkipWithError("TOL_BENCH_CORPUS names no file with data");
        return;
    }
    expand_benchmark(state, corpus(), false);
}

// DenseRange includes both ends, so each benchmark runs under policies 0, 1 and 2.
BENCHMARK(BM_expand_text)->DenseRange(0, 2);
BENCHMARK(BM_expand_text_mode)->DenseRange(0, 2);
BENCHMARK(BM_expand_random)->DenseRange(0, 2);
BENCHMARK(BM_expand_run)->DenseRange(0, 2);
BENCHMARK(BM_expand_corpus)->DenseRange(0, 2);

}  // namespace
