/*
 * Makes streams of codes, well-formed and broken ones, and checks that the expander treats a given
 * stream just as a reference implementation does. Most generators build a list of codes and leave
 * it to writer::pack_codes to turn it into bytes; the others compress made-up data, damage such a
 * stream or draw raw bytes. Their choices come from the shared random_, so a stream depends on the
 * draws made before it. compare() runs both sides on one stream, leaves their results in
 * production_ and reference_, and describes the first disagreement. The expander and the
 * reference's table live on from one compare() to the next, until restart() renews both.
 */
#include "tests/expand/differential.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "platform/fatal_error.h"

namespace tol::test::differential {
namespace {

// Counts the reads of a source and the largest block asked for.
class watched_source final : public byte_source {
public:
    explicit watched_source(std::span<const unsigned char> data) : inner_(data) {}
    std::size_t read(unsigned char* buffer, std::size_t size) override {
        ++reads;
        // The size asked for counts, not the bytes delivered, because compare() puts its limit on
        // the request.
        largest = std::max(largest, size);
        return inner_.read(buffer, size);
    }
    std::size_t reads = 0;
    std::size_t largest = 0;

private:
    memory_source inner_;
};

// The code number that the next code of a hand-made stream gets (1 at the
// start and after a clear code), and the next free code when it is read.
struct code_numbers {
    unsigned number = 1;
    unsigned width() const { return writer::code_width(number); }
    // The first code of a generation defines no entry, so numbers 1 and 2 both give 259, and
    // number 3 gives 260. From number 3838 on (257 + 3838 = 4095) the result stays at 4095.
    unsigned next_free() const { return number < 2 ? 259 : std::min(257 + number, 4095u); }
    // Takes the code as it is packed, after any masking; otherwise the widths computed here would
    // drift from the codes in the list.
    void after(std::uint16_t code) { number = code == clear_code ? 1 : number + 1; }
};

}  // namespace

// Picks one of three textures: words, bytes of a limited alphabet, or runs. The word and run loops
// may overshoot `size`; the final resize cuts the excess.
bytes stream_generator::data(std::size_t size) {
    static constexpr std::string_view words[] = {
        "the ", "expander ", "code ", "stream\n", "table ", "a", "aa", "aaaa", "\n", "#include ", "int ", "x",
    };
    bytes out;
    out.reserve(size);
    switch (random_.below(3)) {
    case 0:
        while (out.size() < size) {
            const std::string_view w = words[random_.below(std::size(words))];
            out.insert(out.end(), w.begin(), w.end());
        }
        break;
    case 1: {
        // An alphabet of 1 gives nothing but zero bytes, one of 256 any byte value.
        const std::size_t alphabet = 1 + random_.below(256);
        while (out.size() < size) out.push_back(static_cast<unsigned char>(random_.below(alphabet)));
        break;
    }
    default:
        while (out.size() < size) {
            const std::size_t run = 1 + random_.below(random_.below(4) == 0 ? 5000 : 40);
            out.insert(out.end(), run, random_.byte());
        }
        break;
    }
    out.resize(size);
    return out;
}

bytes stream_generator::well_formed(std::size_t size) {
    const policy& p = policies[random_.below(std::size(policies))];
    return writer::lzw_compress(data(size), p.options);
}

// Mixes plausible and implausible codes, weighted by percentage. `count` leaves out the closing
// end code, and a clear code drawn in the last place brings one code more.
bytes stream_generator::random_codes(std::size_t count, bool clears) {
    std::vector<std::uint16_t> codes;
    code_numbers n;
    codes.push_back(static_cast<std::uint16_t>(random_.below(300)));
    n.after(codes.back());
    for (std::size_t i = 1; i < count; ++i) {
        const unsigned next_free = n.next_free();
        unsigned code;
        // Roughly: 30% literals, 25% recently defined codes, 20% the code just being defined, 5%
        // codes one to three past it, and the rest special, topmost or arbitrary codes. With
        // next_free at 300, the recent codes are 260 to 299.
        const std::size_t pick = random_.below(100);
        if (pick < 30) code = static_cast<unsigned>(random_.below(256));
        else if (pick < 55) code = next_free - 1 - static_cast<unsigned>(random_.below(std::min(next_free - 258, 40u)));
        else if (pick < 75) code = next_free;
        else if (pick < 80) code = next_free + 1 + static_cast<unsigned>(random_.below(3));
        else if (pick < 83) code = clear_code;
        else if (pick < 85) code = 257;
        else if (pick < 90) code = 4095 - static_cast<unsigned>(random_.below(8));
        else code = static_cast<unsigned>(random_.below(4096));
        // Three end codes in four are replaced, so that most streams go on long enough to fill the
        // table.
        if (code == end_code && random_.below(4) != 0) code = 257;
        if (code == clear_code && !clears) code = next_free;
        // Cuts the code to the bits it will have. At number 254 the width is 9 and next_free is
        // 511, so a drawn 512 becomes 0.
        code &= (1u << n.width()) - 1;
        codes.push_back(static_cast<std::uint16_t>(code));
        n.after(codes.back());
        if (code == clear_code) {
            codes.push_back(static_cast<std::uint16_t>(random_.below(260)));
            n.after(codes.back());
            ++i;
        }
    }
    if (random_.below(8) != 0) codes.push_back(end_code);
    return writer::pack_codes(codes);
}

// Stays closer to valid streams than random_codes(): most codes name a literal or an entry up to
// the next free one. An end code may also fall in mid-stream, with more codes behind it.
bytes stream_generator::meaningful_codes() {
    std::vector<std::uint16_t> codes;
    code_numbers n;
    bool first = true;
    const std::size_t length = 1 + random_.below(random_.below(4) == 0 ? 6000 : 200);
    for (std::size_t i = 0; i < length; ++i) {
        // The next free code counts from the second code of a generation.
        const unsigned next_free = first ? 259 : std::min(n.next_free(), 4095u);
        std::uint16_t code;
        const std::size_t pick = random_.below(100);
        // A full table gets code 4095 in nearly a third of the draws. The first code of a
        // generation is a literal, except that one draw in ten reaches up to 511.
        if (next_free == 4095 && pick < 30) code = 4095;
        else if (first || pick < 35) code = static_cast<std::uint16_t>(random_.below(first && pick < 10 ? 512 : 256));
        else if (pick < 75) code = static_cast<std::uint16_t>(259 + random_.below(next_free - 259 + 1));
        else if (pick < 88) code = static_cast<std::uint16_t>(next_free);
        else if (pick < 93) code = static_cast<std::uint16_t>(std::min<std::size_t>(next_free + 1 + random_.below(40), 4095));
        else if (pick < 95) code = 257;
        else if (pick < 98) code = clear_code;
        else code = end_code;
        code = static_cast<std::uint16_t>(code & ((1u << n.width()) - 1));
        codes.push_back(code);
        n.after(code);
        // Must follow the masking, as the code that was really stored decides whether a new
        // generation begins.
        first = code == clear_code;
    }
    if (random_.below(5) != 0) codes.push_back(end_code);
    return writer::pack_codes(codes);
}

bytes stream_generator::mutated() {
    // At least one byte of data goes in, so the stream is not empty and the draws below its size
    // have a range.
    bytes stream = well_formed(1 + random_.below(random_.below(8) == 0 ? 400000 : 20000));
    switch (random_.below(6)) {
    case 0:
        for (std::size_t flips = 1 + random_.below(8); flips > 0; --flips) {
            // Bits count from the top of each byte, as codes are packed: bit 11 is mask 0x10 of
            // byte 1.
            const std::size_t bit = random_.below(stream.size() * 8);
            stream[bit / 8] = static_cast<unsigned char>(stream[bit / 8] ^ (0x80u >> bit % 8));
        }
        break;
    case 1:
        // Damage late in the stream, after several windows of output.
        for (std::size_t flips = 1 + random_.below(3); flips > 0; --flips) {
            const std::size_t bit = stream.size() * 4 + random_.below(stream.size() * 4);
            stream[bit / 8] = static_cast<unsigned char>(stream[bit / 8] ^ (0x80u >> bit % 8));
        }
        break;
    case 2:
        // The result is at least one byte shorter and may be empty.
        stream.resize(random_.below(stream.size()));
        break;
    case 3:
        stream.erase(stream.begin() + static_cast<std::ptrdiff_t>(random_.below(stream.size())));
        break;
    case 4:
        stream.insert(stream.begin() + static_cast<std::ptrdiff_t>(random_.below(stream.size() + 1)), random_.byte());
        break;
    default:
        // Cut to a whole number of blocks, or just past one.
        stream.resize(std::min(stream.size(), code_reader::block_size * (1 + random_.below(3)) + random_.below(2)));
        break;
    }
    return stream;
}

bytes stream_generator::random_bytes() {
    constexpr std::size_t lengths[] = {0, 1, 2, 3, 4095, 4096, 4097, 8192};
    // One stream in four has a length at or next to a block boundary, or of a few bytes at most.
    const std::size_t length = random_.below(4) == 0 ? lengths[random_.below(std::size(lengths))] : random_.below(9000);
    bytes stream(length);
    for (auto& b : stream) b = random_.byte();
    return stream;
}

// After one literal come up to 399 codes from 259 to 298, drawn without regard to which entries
// exist yet, so that many name entries not yet defined.
bytes stream_generator::prefix_loop() {
    std::vector<std::uint16_t> codes = {static_cast<std::uint16_t>(random_.below(256))};
    for (std::size_t i = random_.below(400); i > 0; --i) codes.push_back(static_cast<std::uint16_t>(259 + random_.below(40)));
    codes.push_back(end_code);
    return writer::pack_codes(codes);
}

bytes stream_generator::clear_after_clear() {
    std::vector<std::uint16_t> codes;
    for (std::size_t i = 1 + random_.below(60); i > 0; --i) {
        const std::size_t pick = random_.below(6);
        if (pick == 0) codes.push_back(clear_code);
        else if (pick == 1) codes.push_back(257);
        else if (pick == 2) codes.push_back(end_code);
        else if (pick == 3) codes.push_back(static_cast<std::uint16_t>(259 + random_.below(4)));
        else codes.push_back(static_cast<std::uint16_t>(random_.below(256)));
        // Only a code right after a clear code may be the end code.
        if (codes.back() == end_code && (codes.size() < 2 || codes[codes.size() - 2] != clear_code)) codes.back() = 257;
    }
    codes.push_back(end_code);
    return writer::pack_codes(codes);
}

// For one block, 32768 bits, `ten` is 8 and `nine` is 3632. The first generation has 261 bytes and
// a clear code: 254 codes of 9 bits and 8 of 10. Thirteen generations of 254 codes follow, then 75
// bytes and the last code: 80 + 32688 bits in all.
std::vector<std::uint16_t> stream_generator::codes_ending_on_block(std::size_t blocks, bool end_code_last) {
    // 9a + 10b bits: one generation reaches the 10-bit codes, the rest stay
    // at 9 bits (code numbers 1 to 254 are 9 bits wide, 255 on 10).
    const std::size_t bits = blocks * code_reader::block_size * 8;
    // Ends within nine steps, since each step changes the remainder by one.
    std::size_t ten = 0;
    while ((bits - 10 * ten) % 9 != 0) ++ten;
    std::size_t nine = (bits - 10 * ten) / 9;
    std::vector<std::uint16_t> codes;
    const auto byte = [&] { return static_cast<std::uint16_t>(random_.below(256)); };
    if (ten > 0) {
        for (std::size_t k = 0; k < 253 + ten; ++k) codes.push_back(byte());
        codes.push_back(clear_code);
        nine -= 254;
    }
    // Leaves 1 to 254 codes, so there is room for the last code and it is still 9 bits wide.
    while (nine > 254) {
        for (int k = 0; k < 253; ++k) codes.push_back(byte());
        codes.push_back(clear_code);
        nine -= 254;
    }
    for (std::size_t k = 0; k + 1 < nine; ++k) codes.push_back(byte());
    codes.push_back(end_code_last ? end_code : 65);
    return codes;
}

// Adds no end code; a stream that needs one must have it in `tail`.
bytes stream_generator::full_table_then(std::span<const std::uint16_t> tail, std::uint16_t filler) {
    // 3836 codes define entries 259 to 4094.
    std::vector<std::uint16_t> codes(3836, filler);
    codes.insert(codes.end(), tail.begin(), tail.end());
    return writer::pack_codes(codes);
}

bytes stream_generator::any() {
    switch (random_.below(12)) {
    case 0: case 1: return well_formed(1 + random_.below(30000));
    case 2: {
        // Long runs: the longest strings, over several windows of output.
        const bytes run(1 + random_.below(400000), random_.byte());
        return writer::lzw_compress(run, policies[random_.below(std::size(policies))].options);
    }
    case 3: return random_codes(3900 + random_.below(3000), false);  // the table fills, 4095 comes
    case 4: return random_codes(1 + random_.below(6000), true);
    case 5: return meaningful_codes();
    case 6: case 7: return mutated();
    case 8: return random_bytes();
    case 9: return prefix_loop();
    case 10: return clear_after_clear();
    default: {
        bytes stream = writer::pack_codes(codes_ending_on_block(1 + random_.below(3), random_.below(4) != 0));
        // Zero, one or two zero bytes after the last code put the end of the data on the block
        // boundary or just past it.
        if (random_.below(2) == 0) stream.resize(stream.size() + random_.below(3));
        return stream;
    }
    }
}

comparer::comparer() { restart(); }

// Both sides must be renewed together, or one could still hold entries of earlier streams that the
// other has lost.
void comparer::restart() {
    expander_ = std::make_unique<lzw_expander>();
    if (!expander_->allocate_string_table()) throw std::bad_alloc();
    table_ = reference::string_table{};
}

std::string comparer::compare(std::span<const unsigned char> stream, bool text, std::span<const unsigned char> lead) {
    production_ = {};
    {
        capture_sink sink;
        watched_source source(stream);
        const auto destination = std::make_unique<out_stream>(sink, text);
        // The lead shifts where the expanded bytes fall in the destination's buffer.
        destination->write(lead.data(), lead.size());
        production_.failure = expand_message(expander_->expand_stream(source, *destination));
        // Without the flush, bytes still buffered would be absent from sink.text.
        destination->flush();
        production_.output.assign(sink.text.begin(), sink.text.end());
        production_.reads = source.reads;
        production_.largest_read = source.largest;
    }
    reference_ = reference::expand(stream, table_);

    bytes expected(lead.begin(), lead.end());
    expected.insert(expected.end(), reference_.output.begin(), reference_.output.end());
    // The reference's output is untranslated, so lead and output are converted here together.
    if (text) expected = test::crlf(expected);
    if (production_.failure != reference_.failure)
        return "message \"" + production_.failure + "\", the reference's \"" + reference_.failure + "\"";
    // Checked for failing streams too: what was written before the failure must also agree.
    if (production_.output != expected) {
        // When one output is the beginning of the other, the difference is reported at the shorter
        // one's length. Offsets include the lead and, in text mode, the added carriage returns.
        const auto [got, want] = std::mismatch(production_.output.begin(), production_.output.end(), expected.begin(),
                                               expected.end());
        return std::to_string(production_.output.size()) + " bytes, the reference's " + std::to_string(expected.size()) +
               ", first difference at " + std::to_string(got - production_.output.begin()) +
               (text ? " (text mode)" : "");
    }
    if (production_.largest_read > code_reader::block_size) return "a read of more than a block";
    return {};
}

}  // namespace tol::test::differential
