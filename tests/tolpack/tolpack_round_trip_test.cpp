// Seeded random sets of files through tolpack, then out again through tolex,
// a self-extracting file and tolist: the same bytes, times and listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/support/program_runner.h"
#include "tests/support/archive_writer.h"

namespace tol::writer {
namespace {

struct input_file {
    std::string name;
    std::string contents;
    std::int32_t time = 0;
};

// options[0] holds the --clear policy, which options_of reads by position; --store may follow it.
// Display and file names are unique across both lists, since make_set draws them from one pool.
struct file_set {
    std::vector<input_file> displays;
    std::vector<input_file> files;
    std::vector<std::string> options;
};

// The contents depend on nothing but the kind and the state of rng. Kind 0 gives an empty file and
// takes no draw at all; the others draw a size from 1 to 200000 first.
std::string contents_of_kind(std::mt19937& rng, unsigned kind) {
    const std::size_t size = kind == 0 ? 0 : std::uniform_int_distribution<std::size_t>(1, 200000)(rng);
    std::string out;
    out.reserve(size);
    switch (kind) {
    case 0: break;
    case 1:  // words
        while (out.size() < size) {
            static const char* const words[] = {"the ", "archive ", "member ", "name ", "time ", "code\n", "of "};
            // The last word may run past the size, so the resize below cuts it: at size 6, "the "
            // and "archive " make 12 bytes and "the ar" stays.
            out += words[rng() % 7];
        }
        out.resize(size);
        break;
    case 2:  // noise: stored
        for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<char>(rng()));
        break;
    case 3:  // a few letters
        for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<char>('a' + rng() % 3));
        break;
    default:  // runs of bytes
        while (out.size() < size) {
            const std::size_t run = 1 + rng() % 500;
            out.append(run, static_cast<char>(rng()));
        }
        out.resize(size);
        break;
    }
    return out;
}

// Builds one set from one seed. The order of the draws is part of the result: adding, dropping or
// moving one changes what follows it, for that seed.
file_set make_set(unsigned seed) {
    std::mt19937 rng(seed);
    file_set set;
    std::set<std::string> taken;
    const auto fresh_name = [&] {
        static const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-";
        for (;;) {
            std::string name;
            // Mostly short names, some up to the longest; one draw per
            // statement, so that every build makes the same set.
            const std::size_t longest = rng() % 3 ? 12 : 78;
            // One name in three or so may reach 78 characters; the others stop at 12.
            const std::size_t length = std::uniform_int_distribution<std::size_t>(1, longest)(rng);
            for (std::size_t i = 0; i < length; ++i) name.push_back(alphabet[rng() % alphabet.size()]);
            // The dot names are directories, and Tolvane.cat is the name that a concatenated
            // archive gives its inner archive file.
            if (name == "." || name == ".." || name == "Tolvane.cat") continue;
            // A name already taken is not inserted, and the loop draws again: two inputs of one
            // name would overwrite each other in the same directory.
            if (taken.insert(name).second) return name;
        }
    };
    // A quarter of the times are the two ends of the 32-bit range, a quarter are zero or negative,
    // the rest zero or positive. The remainder is at most 2147483646, so negating it cannot
    // overflow.
    const auto random_time = [&] {
        switch (rng() % 4) {
        case 0: return static_cast<std::int32_t>(rng() % 2 ? INT32_MIN : INT32_MAX);
        case 1: return -static_cast<std::int32_t>(rng() % 0x7FFFFFFF);
        default: return static_cast<std::int32_t>(rng() % 0x7FFFFFFF);
        }
    };
    const std::size_t files = 1 + rng() % 7;
    for (std::size_t i = 0; i < files; ++i) {
        const unsigned kind = static_cast<unsigned>(rng() % 5);
        // The braces evaluate their parts from left to right, so name, contents and time are drawn
        // in that order; the arguments of a plain call would have no fixed order.
        set.files.push_back({fresh_name(), contents_of_kind(rng, kind), random_time()});
    }
    if (rng() % 2) set.displays.push_back({fresh_name(), "Welcome, seed " + std::to_string(seed) + "\n", random_time()});
    static const char* const policies[] = {"--clear=auto", "--clear=never", "--clear=full", "--clear=300"};
    set.options.push_back(policies[rng() % 4]);
    if (rng() % 4 == 0) set.options.push_back("--store");
    return set;
}

// Says the --clear option again in the terms of the library's writer. "never" is the default
// options, and "auto" is what remains at the end.
compress_options options_of(const file_set& set) {
    const std::string& policy = set.options[0];
    if (policy == "--clear=never") return {};
    if (policy == "--clear=full") return {.clear_when_full = true};
    if (policy == "--clear=300") return {.clear_interval = 300};
    return {.adaptive = true};
}

bool stores_everything(const file_set& set) {
    return std::find(set.options.begin(), set.options.end(), "--store") != set.options.end();
}

// Builds in the library what the program should have written. Display members come before files,
// and each list keeps its order, as in the arguments from pack_args; the test compares bytes, so
// the two must agree.
archive expected_archive(const file_set& set) {
    archive a;
    const compress_options options = options_of(set);
    for (const input_file& f : set.displays)
        a.members.push_back(stores_everything(set) ? stored_display(f.name, to_bytes(f.contents), f.time)
                                                   : packed_display(f.name, to_bytes(f.contents), f.time, options));
    for (const input_file& f : set.files)
        a.members.push_back(stores_everything(set) ? stored_file(f.name, to_bytes(f.contents), f.time)
                                                   : packed_file(f.name, to_bytes(f.contents), f.time, options));
    return a;
}

// The lister's line: name, stored length, kind and the time in UTC.
std::string listing_line(const member& m) {
    // A 78-character name, a space, 7 digits and " bytes " take 93 characters, which fits with the
    // final NUL.
    char head[120];
    std::snprintf(head, sizeof head, "%-14s %7zu bytes ", m.name.c_str(), m.data.size());
    // Each text is 12 characters wide, so that the times line up. Both display codes, D and d,
    // read the same.
    const char* kind = m.code == 'L' ? "(compressed)" : (m.code == 'D' || m.code == 'd') ? "(display)   " : "            ";
    const std::time_t t = m.time_stamp;
    std::tm tm {};
    gmtime_r(&t, &tm);
    char when[40];
    std::strftime(when, sizeof when, "%a %b %d %H:%M:%S", &tm);
    // The year is added by hand because tm_year counts from 1900: the earliest stamp has tm_year 1
    // and prints 1901.
    return std::string(head) + kind + " " + when + " " + std::to_string(tm.tm_year + 1900) + "\n";
}

class tolpack_round_trip : public ::testing::TestWithParam<unsigned> {
protected:
    void SetUp() override {
        set_ = make_set(GetParam());
        for (const auto* group : {&set_.displays, &set_.files}) {
            for (const input_file& f : *group) {
                test::write_file(in_ / f.name, f.contents);
                // Access and modification time both get the stamp, with no nanoseconds. This has
                // to follow the write, which sets the modification time to now.
                const struct timespec times[2] = {{f.time, 0}, {f.time, 0}};
                ASSERT_EQ(::utimensat(AT_FDCWD, (in_ / f.name).c_str(), times, 0), 0);
            }
        }
    }
    // The caller's options come first, then those of the set and a -d for each display. All of
    // them must stand before the "--", after which the archive and the files are plain names.
    std::vector<std::string> pack_args(std::vector<std::string> args, const std::string& archive) const {
        args.insert(args.end(), set_.options.begin(), set_.options.end());
        for (const input_file& f : set_.displays) {
            args.push_back("-d");
            args.push_back(f.name);
        }
        // Names may begin with '-'.
        args.push_back("--");
        args.push_back(archive);
        for (const input_file& f : set_.files) args.push_back(f.name);
        return args;
    }
    // Runs in the input directory, so that the bare names in the arguments are found and the
    // archive is made beside them.
    test::program_result pack(const std::vector<std::string>& args) const {
        test::run_options options;
        options.cwd = in_.path();
        return test::run_program(TOLPACK_PATH, args, options);
    }
    // What an extractor left in `out` is exactly the files, with their times,
    // and its standard output shows the display members.
    void expect_extracted(const test::scratch_dir& out, const test::program_result& r) const {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::vector<std::string> names;
        for (const input_file& f : set_.files) {
            names.push_back(f.name);
            // Compared inside EXPECT_TRUE, so that a failure prints the name and not up to 200000
            // bytes of contents.
            EXPECT_TRUE(test::read_file(out / f.name) == f.contents) << f.name;
            EXPECT_EQ(test::modification_time(out / f.name), f.time) << f.name;
        }
        // The set lists its files in the order drawn, so they are sorted to match the directory
        // listing.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(out.entries(), names);
        for (const input_file& f : set_.displays) EXPECT_NE(r.out.find(test::crlf(f.contents)), std::string::npos);
    }

    file_set set_;
    test::scratch_dir in_;
};

// The packed bytes are checked against the library first; the same expected archive then supplies
// the lines for the listing.
TEST_P(tolpack_round_trip, TolexTolsfxAndTolist) {
    const test::program_result packed = pack(pack_args({}, "set.tol"));
    ASSERT_EQ(packed.exit_code, 0) << packed.err;
    const archive want = expected_archive(set_);
    EXPECT_TRUE(to_bytes(test::read_file(in_ / "set.tol")) == build(want));

    test::scratch_dir out;
    test::run_options options;
    options.cwd = out.path();
    // The listing's expected times come from gmtime_r, so the programs run in UTC too.
    options.env["TZ"] = "UTC0";
    expect_extracted(out, test::run_program(TOLEX_PATH, {(in_ / "set.tol").string()}, options));

    test::run_options list_options;
    list_options.cwd = in_.path();
    list_options.env["TZ"] = "UTC0";
    const test::program_result listed = test::run_program(TOLIST_PATH, {"set.tol"}, list_options);
    EXPECT_EQ(listed.exit_code, 0);
    EXPECT_EQ(listed.err, "");
    std::string listing = "TL Archive file set.tol \n";
    for (const member& m : want.members) listing += listing_line(m);
    EXPECT_EQ(listed.out, test::crlf(listing));

    // Self-extracting, plain and concatenated.
    for (const bool concatenated : {false, true}) {
        SCOPED_TRACE(concatenated ? "concatenated" : "plain");
        std::vector<std::string> args = {"-x", "--stub", TOLSFX_PATH};
        if (concatenated) args.push_back("-C");
        ASSERT_EQ(pack(pack_args(args, "setup")).exit_code, 0);
        // A new directory for each round: files left by the first would already exist in the
        // second.
        test::scratch_dir sfx_out;
        test::run_options sfx_options;
        sfx_options.cwd = sfx_out.path();
        sfx_options.env["TZ"] = "UTC0";
        expect_extracted(sfx_out, test::run_program(in_ / "setup", {}, sfx_options));
    }
}

// The end of Range is not included, so the seeds are 1 to 12.
INSTANTIATE_TEST_SUITE_P(seeds, tolpack_round_trip, ::testing::Range(1u, 13u),
                         [](const ::testing::TestParamInfo<unsigned>& seed) { return "seed_" + std::to_string(seed.param); });

}  // namespace
}  // namespace tol::writer
