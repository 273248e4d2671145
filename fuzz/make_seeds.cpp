// Writes the seed corpus of every fuzz target: archives and code streams
// built with the archive writer, well-formed ones and ones that carry each
// known kind of damage.
//   make_fuzz_seeds CORPUS_ROOT

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/code_streams.h"
#include "tests/support/fixtures.h"
#include "tests/support/archive_writer.h"

namespace {

namespace w = tol::writer;
using w::bytes;

// Truncates, so a second run replaces a seed of the same name instead of adding to it.
void save(const std::filesystem::path& dir, const std::string& name, const bytes& data) {
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

bytes text(std::string_view s) { return w::to_bytes(s); }

bytes repeated(std::size_t count, unsigned char c) { return bytes(count, c); }

// Repeatable text from a linear congruential generator that wraps in 32 bits. The high half of the
// seed picks one of ten characters; seed 7 gives 'c' first, since 52332 % 10 is 2.
bytes mixed(std::size_t count, std::uint32_t seed) {
    bytes out;
    for (std::size_t i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        out.push_back(static_cast<unsigned char>("abcdefgh\n "[(seed >> 16) % 10]));
    }
    return out;
}

using tol::test::noise;

bytes codes(std::vector<std::uint16_t> list) { return w::pack_codes(list); }

// Code streams: well-formed ones and every kind of hostile code sequence.
std::vector<std::pair<std::string, bytes>> code_streams() {
    std::vector<std::pair<std::string, bytes>> s;
    for (const auto& c : tol::test::hand_made_code_streams()) s.emplace_back(c.name, codes(c.codes));
    // Five codes of 9 bits fill 45 bits, so six bytes. Without the last byte 40 bits remain: four
    // whole codes and 4 bits of the end code.
    s.emplace_back("cut_inside_code", [] {
        bytes b = codes({65, 66, 67, 68, 258});
        b.pop_back();
        return b;
    }());
    s.emplace_back("empty", bytes{});
    s.emplace_back("run_900", w::lzw_compress(repeated(900, 'x')));
    s.emplace_back("text", w::lzw_compress(text("The quick brown fox jumps over the lazy dog.\nThe quick brown fox.\n")));
    s.emplace_back("mixed_3000", w::lzw_compress(mixed(3000, 7)));
    s.emplace_back("full_table", w::lzw_compress(noise(4200, 11)));
    s.emplace_back("clear_when_full", w::lzw_compress(noise(4200, 13), {.clear_when_full = true}));
    {
        // The longest string: every code extends the one before by a byte.
        std::vector<std::uint16_t> chain = {65};
        // Code 259 follows 65 before it is defined, so it stands for the previous string plus that
        // string's first byte, and so does each later code. The strings grow by one byte a code:
        // 259 has 2 and 4094 has 4094 - 257 = 3837, which still fits the expander's 4000-place
        // stack.
        for (std::uint16_t c = 259; c <= 4094; ++c) chain.push_back(c);
        // The table is now full: 4094 repeats a defined code, while 4095 is the next free code,
        // which is never defined.
        chain.push_back(4094);
        chain.push_back(4095);
        chain.push_back(258);
        s.emplace_back("longest_string", codes(chain));
    }
    {
        // A clear code right after each width change.
        for (const unsigned before : {254u, 766u, 1790u}) {
            // Code number 255 is the first at 10 bits, 767 at 11 and 1791 at 12, so 254, 766 and
            // 1790 codes before it make the clear code the first one at the new width.
            std::vector<std::pair<std::uint16_t, unsigned>> list;
            for (unsigned n = 1; n <= before; ++n) list.emplace_back(65, w::code_width(n));
            list.emplace_back(256, w::code_width(before + 1));
            // Back to 9 bits after the clear code; 259 is again the first free code and stands for
            // "BB".
            list.emplace_back(66, 9);
            list.emplace_back(259, 9);
            list.emplace_back(258, 9);
            s.emplace_back("clear_at_width_" + std::to_string(w::code_width(before + 1)), w::pack_codes_with_widths(list));
        }
    }
    {
        // Zero bits read as code 0 at any width, so the end code never comes.
        bytes exact(4096, 0);
        s.emplace_back("full_block_no_end", exact);
    }
    return s;
}

// Archives: the format's corners and its damage.
std::vector<std::pair<std::string, bytes>> archives() {
    std::vector<std::pair<std::string, bytes>> s;
    const bytes hello = text("hello\nworld\n");
    s.emplace_back("stored", w::build(tol::test::archive_of({w::stored_file("a.txt", hello, 734000000)})));
    s.emplace_back("compressed", w::build(tol::test::archive_of({w::compressed_file("b.txt", mixed(600, 3), 1)})));
    s.emplace_back("display", w::build(tol::test::archive_of({w::stored_display("note", hello), w::compressed_display("NOTE", hello)})));
    s.emplace_back("all_kinds", w::build(tol::test::archive_of({w::stored_file("one", hello), w::compressed_file("two", hello),
                                               w::stored_display("three", hello),
                                               w::compressed_display("four", hello), w::stored_file("one", hello)})));
    s.emplace_back("empty", w::build(tol::test::archive_of({})));
    s.emplace_back("concatenated_stored",
                   w::build(w::concatenated(w::build(tol::test::archive_of({w::stored_file("inner", hello)})), false)));
    s.emplace_back("concatenated_compressed",
                   w::build(w::concatenated(w::build(tol::test::archive_of({w::compressed_file("inner", hello)})), true)));
    {
        w::archive a = tol::test::archive_of({w::stored_file("a", hello), w::stored_file("b", hello)});
        a.truncate_to = 30;
        s.emplace_back("truncated_header", w::build(a));
        a.truncate_to = 40;
        s.emplace_back("truncated_data", w::build(a));
    }
    {
        // A length of -1 is refused with the entry header; 0x7FFFFFFF passes that test and points
        // far past the end of the file.
        w::member m = w::stored_file("neg", hello);
        m.stored_length = -1;
        s.emplace_back("negative_length", w::build(tol::test::archive_of({m})));
        m.stored_length = 0x7FFFFFFF;
        s.emplace_back("huge_length", w::build(tol::test::archive_of({m})));
    }
    {
        w::archive a = tol::test::archive_of({w::stored_file("a", hello)});
        // With 5000 the walk runs on past the last member and meets the end of the file in an
        // entry header; with -5 the limit lies below the first entry, so no entry is read.
        a.end_offset = 5000;
        s.emplace_back("end_past_file", w::build(a));
        a.end_offset = -5;
        s.emplace_back("negative_end", w::build(a));
    }
    {
        std::vector<w::member> ms;
        for (const char* name : {"../x", "a/../../x", "..", "/x", "//x", "..\\x", "\\x", "C:x"})
            ms.push_back(w::stored_file(name, hello));
        // The explicit length 9 keeps the zero byte and what follows; a plain C string would end
        // at "zero".
        ms.push_back(w::stored_file(std::string("zero\0byte", 9), hello));
        ms.push_back(w::stored_file("safe", hello));
        s.emplace_back("unsafe_names", w::build(tol::test::archive_of(std::move(ms))));
    }
    {
        w::member bad = w::stored_file("code", hello);
        bad.code = 'Q';
        s.emplace_back("invalid_code", w::build(tol::test::archive_of({bad})));
        // The 79-byte name makes its line feed the entry code. The real code then counts as the
        // first data byte, so the next entry is read one byte early. The 78-byte name is the
        // longest that fits.
        w::member long_name = w::stored_file(std::string(79, 'n'), hello);
        s.emplace_back("name_79", w::build(tol::test::archive_of({long_name, w::stored_file(std::string(78, 'm'), hello)})));
        // The name line runs on to the first line feed in the data: "nofeed", the code N and
        // "hello" become the name, and 'w' the entry code.
        w::member no_feed = w::stored_file("nofeed", hello);
        no_feed.name_line_feed = false;
        s.emplace_back("no_line_feed", w::build(tol::test::archive_of({no_feed})));
    }
    {
        // Half the code stream goes, and the end code with it.
        w::archive a = tol::test::archive_of({w::compressed_file("cut", mixed(2000, 5))});
        a.members[0].data.resize(a.members[0].data.size() / 2);
        s.emplace_back("cut_code_stream", w::build(a));
        // After 65 the next free code is 259, so 260 is not defined yet when it first comes.
        w::archive loop = tol::test::archive_of({w::member{"loop", 'L', 0, codes({65, 260, 65, 260, 258}), std::nullopt, true}});
        s.emplace_back("stack_overflow", w::build(loop));
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds CORPUS_ROOT\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    for (const auto& [name, data] : code_streams()) {
        save(root / "expand_stream", name, data);
        bytes one = {0xFF, 0xFF};  // no split point: a single stream
        one.insert(one.end(), data.begin(), data.end());
        save(root / "expand_differential", name, one);
    }
    // Two streams in a row: the second runs on the table the first left.
    const auto streams = code_streams();
    // Every third neighbouring pair: 0 and 1, 3 and 4, and so on.
    for (std::size_t i = 0; i + 1 < streams.size(); i += 3) {
        const bytes& a = streams[i].second;
        const bytes& b = streams[i + 1].second;
        // The split point, high byte first, as the differential target reads it: 300 bytes give 01
        // 2C. Two bytes hold at most 65535.
        bytes two = {static_cast<unsigned char>(a.size() >> 8), static_cast<unsigned char>(a.size())};
        two.insert(two.end(), a.begin(), a.end());
        two.insert(two.end(), b.begin(), b.end());
        save(root / "expand_differential", "pair_" + streams[i].first + "_" + streams[i + 1].first, two);
    }
    for (const auto& [name, data] : archives()) {
        save(root / "tolist_walk", name, data);
        // Options and answers for tolex: -v, two answers, yes then no.
        bytes prefixed = {0x01, 0x02, 0x01, 0x00};
        prefixed.insert(prefixed.end(), data.begin(), data.end());
        save(root / "tolex_extract", name, prefixed);
    }
    const bytes all = w::build(tol::test::archive_of({w::stored_file("README", text("r\n")), w::compressed_file("readme.doc", text("d\n\n")),
                                      w::stored_file("other", text("o\n"))}));
    // The 4 is the length of the target, which selects README and readme.doc but not other.
    bytes with_target = {0x0D, 0x00, 0x00, 0x00, 0x04, 'r', 'e', 'a', 'd'};  // -v -u, target "read"
    with_target.insert(with_target.end(), all.begin(), all.end());
    save(root / "tolex_extract", "target_text_mode", with_target);
    // Entries planted before the run, named like the member, which an empty
    // target selects without a prompt: the plan in the high half of byte 1
    // picks the kind of entry.
    const struct {
        const char* name;
        unsigned char plan;
        const char* member;
    } planted[] = {{"symlink", 1, "a"}, {"hardlink", 2, "a"}, {"hardlink-setuid", 7, "a"},
                   {"dangling", 3, "a"}, {"linked-dir", 4, "sub/x"}};
    for (const auto& p : planted) {
        // The last zero is the length of the empty target. A plan must stay below 16 to fit the
        // high half: 7 gives 0x70.
        bytes input = {0x08, static_cast<unsigned char>(p.plan << 4), 0x00, 0x00, 0x00};
        const bytes archive = w::build(tol::test::archive_of({w::stored_file(p.member, text("evil\n"))}));
        input.insert(input.end(), archive.begin(), archive.end());
        save(root / "tolex_extract", std::string("regression-planted-") + p.name, input);
    }
    return 0;
}
