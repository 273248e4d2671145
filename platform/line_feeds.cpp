#include "platform/line_feeds.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TOL_BYTE_SHUFFLES 1
#endif

namespace tol {
namespace {

// Both copies find the line feeds of 16 input bytes with one comparison,
// instead of a search and a copy call per line.
constexpr std::size_t chunk = 16;

// The last bytes of the input or of the room, one at a time.
line_feed_copy copy_bytewise(const unsigned char* in, const unsigned char* in_end, unsigned char* out,
                             unsigned char* out_end) {
    for (; in != in_end; ++in) {
        if (*in == '\n') {
            if (out_end - out < 2) break;
            *out++ = '\r';
        } else if (out == out_end) {
            break;
        }
        *out++ = *in;
    }
    return {in, out};
}

#if TOL_BYTE_SHUFFLES
// Eight input bytes become eight to sixteen output bytes by one byte
// shuffle, whose control depends only on where the line feeds among them
// are: for each of the 256 patterns, the source of each output byte (0 to
// 7 an input byte, 8 a carriage return held beside them), and the output's
// length. No branch depends on the data.
struct shuffle_table {
    alignas(16) std::array<std::array<unsigned char, 16>, 256> control;
    std::array<unsigned char, 256> length;
};

constexpr unsigned char carriage_return_lane = 8;

constexpr shuffle_table make_shuffle_table() {
    shuffle_table t{};
    for (unsigned pattern = 0; pattern < 256; ++pattern) {
        unsigned n = 0;
        for (unsigned i = 0; i < 8; ++i) {
            if ((pattern >> i & 1) != 0) t.control[pattern][n++] = carriage_return_lane;
            t.control[pattern][n++] = static_cast<unsigned char>(i);
        }
        t.length[pattern] = static_cast<unsigned char>(n);
        // the lanes past the output are not looked at; zero them anyway
        for (; n < 16; ++n) t.control[pattern][n] = 0x80;
    }
    return t;
}

constexpr shuffle_table shuffles = make_shuffle_table();

// One chunk: each half of it goes through its shuffle and is stored whole,
// the next store starting where its output ends. 16 bytes in, at most 32
// out.
[[gnu::target("ssse3"), gnu::always_inline]] inline void shuffle_chunk(__m128i bytes, __m128i line_feeds_found,
                                                                      unsigned char*& out) {
    const __m128i carriage_returns = _mm_set1_epi8('\r');
    const auto found = static_cast<unsigned>(_mm_movemask_epi8(line_feeds_found));
    const unsigned low = found & 0xFF;
    const unsigned high = found >> 8;
    // Each half with carriage returns in the lanes above it.
    const auto* const low_control = reinterpret_cast<const __m128i*>(&shuffles.control[low]);
    const auto* const high_control = reinterpret_cast<const __m128i*>(&shuffles.control[high]);
    const __m128i first = _mm_shuffle_epi8(_mm_unpacklo_epi64(bytes, carriage_returns), _mm_load_si128(low_control));
    const __m128i second =
        _mm_shuffle_epi8(_mm_unpackhi_epi64(bytes, carriage_returns), _mm_load_si128(high_control));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), first);
    out += shuffles.length[low];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), second);
    out += shuffles.length[high];
}

// 64 bytes at a time, four chunks: where none holds a line feed (most of
// binary data, a fifth of text) they are copied as they are, else each is
// shuffled; then single chunks, then single bytes. A block's stores stay
// within twice its size from where its output begins.
constexpr std::size_t block = 4 * chunk;

[[gnu::target("ssse3")]] line_feed_copy copy_by_shuffles(const unsigned char* in, const unsigned char* in_end,
                                                         unsigned char* out, unsigned char* out_end) {
    const __m128i line_feeds = _mm_set1_epi8('\n');
    const auto load = [](const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const auto store = [](unsigned char* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); };
    while (static_cast<std::size_t>(in_end - in) >= block && static_cast<std::size_t>(out_end - out) >= 2 * block) {
        const __m128i b0 = load(in);
        const __m128i b1 = load(in + chunk);
        const __m128i b2 = load(in + 2 * chunk);
        const __m128i b3 = load(in + 3 * chunk);
        const __m128i f0 = _mm_cmpeq_epi8(b0, line_feeds);
        const __m128i f1 = _mm_cmpeq_epi8(b1, line_feeds);
        const __m128i f2 = _mm_cmpeq_epi8(b2, line_feeds);
        const __m128i f3 = _mm_cmpeq_epi8(b3, line_feeds);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(f0, f1), _mm_or_si128(f2, f3))) == 0) {
            store(out, b0);
            store(out + chunk, b1);
            store(out + 2 * chunk, b2);
            store(out + 3 * chunk, b3);
            out += block;
        } else {
            shuffle_chunk(b0, f0, out);
            shuffle_chunk(b1, f1, out);
            shuffle_chunk(b2, f2, out);
            shuffle_chunk(b3, f3, out);
        }
        in += block;
    }
    while (static_cast<std::size_t>(in_end - in) >= chunk && static_cast<std::size_t>(out_end - out) >= 2 * chunk) {
        const __m128i bytes = load(in);
        shuffle_chunk(bytes, _mm_cmpeq_epi8(bytes, line_feeds), out);
        in += chunk;
    }
    return copy_bytewise(in, in_end, out, out_end);
}

bool has_byte_shuffles() {
#if defined(__SSSE3__)
    return true;
#else
    return __builtin_cpu_supports("ssse3");
#endif
}
#endif

// Without byte shuffles: a mask of the chunk's line feeds, then the bytes
// between them copied with 16-byte loads and stores that overlap. Each copy
// reads and writes a whole chunk from where it starts, so a chunk reads up
// to the end of the chunk after it and writes up to 48 bytes from where its
// output begins (16 bytes can become 32, plus a copy's full width).
constexpr std::size_t mask_input_reach = 2 * chunk;
constexpr std::size_t mask_output_reach = 3 * chunk;

inline unsigned line_feed_mask(const unsigned char* p) {
    unsigned mask = 0;
    for (unsigned i = 0; i < chunk; ++i) mask |= static_cast<unsigned>(p[i] == '\n') << i;
    return mask;
}

inline void copy_chunk(unsigned char* to, const unsigned char* from) {
    unsigned char bytes[chunk];
    std::memcpy(bytes, from, chunk);
    std::memcpy(to, bytes, chunk);
}

// Writes the chunk's bytes from `done` up to its next line feed and a CR LF
// for it; with no line feed left, the bytes up to the end of the chunk and
// nothing else. Whether a line feed was found only decides how far the
// output moves.
inline void copy_to_next_line_feed(const unsigned char* in, unsigned char*& out, unsigned& done, unsigned& mask) {
    const auto at = static_cast<unsigned>(__builtin_ctz(mask | 1u << chunk));
    const unsigned found = at < chunk ? 1 : 0;
    copy_chunk(out, in + done);
    out += at - done;
    // Written either way: without a line feed it lies past the chunk's
    // output, which the next copy writes over.
    out[0] = '\r';
    out[1] = '\n';
    out += 2 * found;
    done = at + found;
    mask &= mask - 1;
}

}  // namespace

line_feed_copy copy_with_carriage_returns_by_masks(const unsigned char* in, const unsigned char* in_end,
                                                   unsigned char* out, unsigned char* out_end) {
    while (static_cast<std::size_t>(in_end - in) >= mask_input_reach &&
           static_cast<std::size_t>(out_end - out) >= mask_output_reach) {
        unsigned mask = line_feed_mask(in);
        unsigned done = 0;
        // Text rarely has more than two line feeds in 16 bytes.
        copy_to_next_line_feed(in, out, done, mask);
        copy_to_next_line_feed(in, out, done, mask);
        while (mask != 0) copy_to_next_line_feed(in, out, done, mask);
        copy_chunk(out, in + done);
        out += chunk - done;
        in += chunk;
    }
    return copy_bytewise(in, in_end, out, out_end);
}

line_feed_copy copy_with_carriage_returns(const unsigned char* in, const unsigned char* in_end, unsigned char* out,
                                          unsigned char* out_end) {
#if TOL_BYTE_SHUFFLES
    if (has_byte_shuffles()) return copy_by_shuffles(in, in_end, out, out_end);
#endif
    return copy_with_carriage_returns_by_masks(in, in_end, out, out_end);
}

}  // namespace tol
