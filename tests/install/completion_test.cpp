#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_runner.h"
#include "tests/support/archive_writer.h"

// The bash completion, run as bash runs it: the words typed so far in
// COMP_WORDS, the completion function called, its replies printed.
namespace tol::test {
namespace {

namespace fs = std::filesystem;

struct completion_case {
    std::vector<std::string> words;  // the last one is the word being completed
    std::string expected;            // the replies, one a line, in order
};

std::string complete(const std::vector<std::string>& words, const fs::path& cwd) {
    std::string script = "source '" + std::string(TOL_SOURCE_DIR) + "/completion/tolvane' || exit 9\nCOMP_WORDS=(";
    for (const std::string& w : words) script += " '" + w + "'";
    script += " )\nCOMP_CWORD=" + std::to_string(words.size() - 1) + "\n" +
              "_tolvane '" + words[0] + "' \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n" +
              "[[ ${#COMPREPLY[@]} -eq 0 ]] || printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    run_options options;
    options.cwd = cwd;
    options.env = {{"PATH", fs::path(TOLIST_PATH).parent_path().string() + ":/usr/bin:/bin"}};
    const program_result r = run_program("/bin/bash", {"--norc", "-c", script}, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
}

TEST(completion, CompletesOptionsArchivesAndMemberNames) {
    scratch_dir scratch;
    writer::archive a;
    a.members = {writer::stored_file("readme.txt", writer::to_bytes("text\n"), 0),
                 writer::compressed_file("Read Me Too.doc", writer::to_bytes("more text\n"), 0),
                 writer::stored_file("data.bin", writer::to_bytes("0123"), 0)};
    write_file(scratch / "archive.tol", writer::build(a));
    write_file(scratch / "notes.txt", "");

    const completion_case cases[] = {
        {{"tolex", "-"}, "-v\n-t\n-u\n-l\n-x\n"},
        {{"tolex", "-v", "-t", "ar"}, "archive.tol\n"},
        {{"tolex", "archive.tol", "re"}, "readme.txt\n"},
        {{"tolex", "-v", "archive.tol", "R"}, "Read Me Too.doc\n"},
        {{"tolist", "archive.tol", ""}, "readme.txt\nRead Me Too.doc\ndata.bin\n"},
        {{"tolist", "no"}, "notes.txt\n"},
        {{"tolist", "-"}, ""},                             // tolist has no options
        {{"tolex", "archive.tol", "-"}, ""},               // after the archive comes a target, not an option
        {{"tolex", "archive.tol", "readme.txt", ""}, ""},  // nothing after the target
        {{"tolex", "-x", ""}, ""},                         // -x ends the command line
        {{"tolex", "missing.tol", ""}, ""},
        {{"tolsfx", ""}, ""},
    };
    for (const completion_case& c : cases) {
        std::string typed;
        for (const std::string& w : c.words) typed += w + " ";
        SCOPED_TRACE(typed);
        EXPECT_EQ(complete(c.words, scratch.path()), c.expected);
    }
}

}  // namespace
}  // namespace tol::test
