// locate_crafted: tolvane_locate and tolvane_locate_io, as `tolvane scan`
// runs them (each search going on at the last archive's end), over crafted
// inputs of 1, 10 and 100 MB: repeated small archives, nested stubs (stub
// size records before every archive), bare signatures, and chains of entries
// that signatures lead into. Linear time shows as the same rate at every
// size (Google Benchmark's bytes_per_second).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/archive_writer.h"
#include "tests/support/integrity_trailer.h"
#include "tolvane.h"

namespace {

using tol::writer::bytes;

enum class input { small_archives, nested_stubs, bare_signatures, entry_chains };

void append(bytes& to, const bytes& what) { to.insert(to.end(), what.begin(), what.end()); }

bytes make(input kind, std::size_t size) {
    bytes data;
    data.reserve(size + 4096);
    tol::writer::archive small;
    small.members = {tol::writer::stored_file("A.TXT", tol::writer::to_bytes("tiny"), 1)};
    const bytes archive = tol::test::with_trailer(tol::writer::build(small), {"tiny"});
    const std::string marker("TOLSFX:STUBSIZE", 16);
    while (data.size() < size) {
        switch (kind) {
        case input::small_archives: append(data, archive); break;
        case input::nested_stubs: {
            // A record that says the stub ends where the archive begins.
            data.insert(data.end(), marker.begin(), marker.end());
            const auto stub = static_cast<std::uint32_t>(data.size() + 4);
            for (int i = 0; i < 4; ++i) data.push_back(static_cast<unsigned char>(stub >> (8 * i)));
            append(data, archive);
            break;
        }
        case input::bare_signatures: append(data, tol::writer::to_bytes("Tolvane10")); break;
        case input::entry_chains: {
            // Each entry's name ends in a header whose first entry is the next.
            for (int i = 0; i < 1000; ++i)
                append(data, tol::writer::entry_bytes(tol::writer::stored_file("Tolvane10\xff\xff\xff", {})));
            tol::writer::member end = tol::writer::stored_file("END", {});
            end.code = '?';
            append(data, tol::writer::entry_bytes(end));
            break;
        }
        }
    }
    data.resize(size);
    return data;
}

struct source {
    const bytes* data;
    std::size_t at;
};
std::int64_t source_read(void* opaque, void* buffer, size_t size) {
    auto* s = static_cast<source*>(opaque);
    const std::size_t n = std::min(size, s->data->size() - s->at);
    std::memcpy(buffer, s->data->data() + s->at, n);
    s->at += n;
    return static_cast<std::int64_t>(n);
}
std::int64_t source_seek(void* opaque, std::int64_t offset) {
    auto* s = static_cast<source*>(opaque);
    s->at = std::min(static_cast<std::size_t>(offset), s->data->size());
    return offset;
}

void locate(benchmark::State& state, input kind, bool callbacks) {
    const bytes data = make(kind, static_cast<std::size_t>(state.range(0)) << 20);
    std::size_t found = 0;
    for (auto _ : state) {
        found = 0;
        tolvane_extent x;
        source s{&data, 0};
        const tolvane_io io{source_read, source_seek, nullptr};
        std::uint64_t start = 0;
        while ((callbacks ? tolvane_locate_io(&io, &s, start, &x)
                          : tolvane_locate(data.data(), data.size(), static_cast<std::size_t>(start), &x)) == TOLVANE_OK) {
            ++found;
            start = static_cast<std::uint64_t>(std::max<std::int64_t>(x.end, x.offset + 1));
        }
        benchmark::DoNotOptimize(found);
    }
    state.counters["archives"] = static_cast<double>(found);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}

#define LOCATE_BENCH(name, kind)                                                                        \
    BENCHMARK_CAPTURE(locate, name##_memory, kind, false)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(locate, name##_io, kind, true)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)

LOCATE_BENCH(small_archives, input::small_archives);
LOCATE_BENCH(nested_stubs, input::nested_stubs);
LOCATE_BENCH(bare_signatures, input::bare_signatures);
LOCATE_BENCH(entry_chains, input::entry_chains);

}  // namespace
