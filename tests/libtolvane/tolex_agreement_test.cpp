// The reader against the extractor: for each archive, whole or damaged,
// what tolex writes (the files, the display members on standard output, the
// failure on standard error) is what the reader gives, member by member.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "libtolvane/tolvane.h"
#include "tests/libtolvane/api_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/program_runner.h"
#include "tests/support/text_mode.h"
#include "tests/support/archive_writer.h"

namespace tol {
namespace {

namespace fs = std::filesystem;
using test::random_letters;
using writer::bytes;
using writer::to_bytes;

struct tolex_run {
    test::program_result result;
    std::map<std::string, std::string> files;  // every file the run left, by name
};

tolex_run run_tolex(const bytes& archive, bool text) {
    test::scratch_dir dir;
    test::write_file(dir / "a.tol", archive);
    tolex_run run;
    std::vector<std::string> args = {"-t"};
    if (text) args.push_back("-u");
    args.push_back("a.tol");
    test::run_options options;
    options.cwd = dir.path();
    run.result = test::run_program(TOLEX_PATH, args, options);
    for (const auto& entry : fs::directory_iterator(dir.path()))
        if (entry.path().filename() != "a.tol") run.files[entry.path().filename().string()] = test::read_file(entry.path());
    return run;
}

// The banner, which every run prints first on both streams (standard
// output is a pipe here), translated on standard output only.
const test::program_result& banner() {
    static const test::program_result run = run_tolex(writer::build(test::archive_of({})), false).result;
    return run;
}

// What tolex says for a reader's failure.
std::string tolex_message(tolvane_status status, const std::string& error) {
    if (status == TOLVANE_DAMAGED && error.starts_with("Invalid file code")) return error + "\n";
    if (status == TOLVANE_DAMAGED && error.starts_with("the first member"))
        return "a.tol: " + error + "\n";
    if (status == TOLVANE_DAMAGED) return "Archive a.tol is damaged\n";
    if (status == TOLVANE_BAD_DATA) return error + "\n";
    return "unexpected status " + std::to_string(status) + ": " + error + "\n";
}

// `shown` is what tolex shows on standard output before a failure that the
// reader reports when it opens the archive: a display member in place of an
// inner archive.
void expect_agreement(const bytes& archive, bool text, const std::string& shown, bool blocks = false) {
    const tolex_run tolex = run_tolex(archive, text);
    const test::read_archive api = test::read_memory(archive, {.text = text, .blocks = blocks});

    std::string out = banner().out + shown;
    std::string err = banner().err;
    std::map<std::string, std::string> files;
    int exit_code = 0;
    const auto failed = [&](tolvane_status status, const std::string& error) {
        err += tolex_message(status, error);
        exit_code = 1;
    };
    if (api.open_status != TOLVANE_OK) {
        failed(api.open_status, api.end_error);
    } else {
        for (const test::read_member& m : api.members) {
            if (m.kind == TOLVANE_DISPLAY)
                out += test::crlf(m.bytes);
            else if (m.code == 'N' || (m.code == 'L' && (m.status == TOLVANE_OK || m.status == TOLVANE_BAD_DATA)))
                // A compressed member's file is made only once its data is
                // staged, a stored one's before.
                files[m.name] = m.bytes;
            if (m.status != TOLVANE_OK) {
                failed(m.status, m.error);
                break;
            }
        }
        if (exit_code == 0 && api.end_status != TOLVANE_END) failed(api.end_status, api.end_error);
    }
    EXPECT_EQ(tolex.result.exit_code, exit_code);
    EXPECT_EQ(tolex.result.err, err);
    EXPECT_TRUE(tolex.result.out == out) << tolex.result.out.size() << " bytes of standard output, reader " << out.size();
    // Files tolex left and the reader has no member for are staging files
    // of a failed member.
    for (const auto& [name, contents] : files) {
        SCOPED_TRACE(name);
        const auto it = tolex.files.find(name);
        ASSERT_NE(it, tolex.files.end());
        EXPECT_TRUE(it->second == contents) << it->second.size() << " bytes from tolex, " << contents.size()
                                            << " from the reader";
    }
}

struct agreement_case {
    const char* name;
    bytes archive;
    std::string shown = {};
};
void PrintTo(const agreement_case& c, std::ostream* os) { *os << c.name; }

bytes truncated(writer::archive a, std::size_t cut) {
    a.truncate_to = cut;
    return writer::build(a);
}

std::vector<agreement_case> agreement_cases() {
    const bytes letters = random_letters(200000, 3);
    const bytes lines = to_bytes("one\ntwo\n\nthree\r\nfour");
    const writer::archive mixed = test::archive_of({
        writer::stored_file("S.TXT", lines, 10),
        writer::compressed_file("L.TXT", letters, 11),
        writer::stored_display("SHOW", lines, 12),
        writer::compressed_display("TELL", lines, 13),
        writer::compressed_file("LAST", lines, 14),
    });
    const bytes whole = writer::build(mixed);
    const std::size_t second_data = 14 + writer::entry_bytes(mixed.members[0]).size() + 8 + 5 + 2;

    // Code streams that fail: cut short, and a string that outgrows the stack.
    writer::member premature = writer::compressed_file("CUT", letters, 0);
    premature.data.resize(premature.data.size() / 2);
    writer::member overflow;
    overflow.name = "LOOP";
    overflow.code = 'L';
    overflow.data = writer::pack_codes(std::vector<std::uint16_t>{65, 260, 65, 260, 258});
    writer::member invalid = writer::stored_file("ODD", lines);
    invalid.code = 'X';
    writer::member negative = writer::stored_file("NEG", lines);
    negative.stored_length = -1;

    const bytes inner = writer::build(test::archive_of({writer::stored_file("IN1", lines, 1),
                                                        writer::compressed_file("IN2", letters, 2),
                                                        writer::compressed_display("IN3", lines, 3)}));
    // A stream whose codes lead into entries that only the member before
    // it defined: the string table carries over from member to member.
    writer::member carried;
    carried.name = "CARRIED";
    carried.code = 'L';
    carried.data = writer::pack_codes(std::vector<std::uint16_t>{1000, 1000, 2000, 3000, 258});
    writer::member again = carried;
    again.name = "AGAIN";
    writer::archive cut_inner = writer::concatenated(inner, true);
    cut_inner.members[0].data.resize(cut_inner.members[0].data.size() / 2);
    writer::archive odd_inner = writer::concatenated(inner, false);
    odd_inner.members[0].code = 'Q';
    writer::archive display_first;
    display_first.kind = 'C';
    display_first.members = {writer::stored_display("Tolvane.cat", inner)};
    return {
        {"mixed", whole},
        {"carried_string_table",
         writer::build(test::archive_of({writer::compressed_file("FIRST", letters), carried, again}))},
        {"cut_in_stored_data", truncated(mixed, 14 + 8 + 6 + 2 + 7)},
        {"cut_in_compressed_data", truncated(mixed, second_data + 100)},
        {"cut_in_entry_header", truncated(mixed, second_data - 4)},
        {"premature_end", writer::build(test::archive_of({writer::stored_file("A", lines), premature}))},
        {"stack_overflow", writer::build(test::archive_of({overflow}))},
        {"invalid_code", writer::build(test::archive_of({writer::stored_file("A", lines), invalid}))},
        {"negative_length", writer::build(test::archive_of({writer::stored_file("A", lines), negative}))},
        {"concatenated_stored", writer::build(writer::concatenated(inner, false))},
        {"concatenated_compressed", writer::build(writer::concatenated(inner, true, 5))},
        {"concatenated_display_first", writer::build(display_first), test::crlf(std::string(inner.begin(), inner.end()))},
        {"concatenated_cut_inner", truncated(writer::concatenated(inner, false), 100)},
        {"concatenated_inner_stream_cut", writer::build(cut_inner)},
        {"concatenated_inner_invalid_code", writer::build(odd_inner)},
    };
}

class agreement : public ::testing::TestWithParam<agreement_case> {};

TEST_P(agreement, ReaderGivesWhatTolexWrites) { expect_agreement(GetParam().archive, false, GetParam().shown); }
TEST_P(agreement, ReaderByBlocksGivesWhatTolexWrites) {
    expect_agreement(GetParam().archive, false, GetParam().shown, true);
}
TEST_P(agreement, ReaderInTextModeGivesWhatTolexWritesWithU) {
    expect_agreement(GetParam().archive, true, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Archives, agreement, ::testing::ValuesIn(agreement_cases()),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tol
