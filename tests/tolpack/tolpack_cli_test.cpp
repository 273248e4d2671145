#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/integrity_trailer.h"
#include "tests/support/program_runner.h"
#include "tests/support/archive_writer.h"

namespace tol::writer {
namespace {

namespace fs = std::filesystem;

// 1993-03-02 09:05:07 UTC.
constexpr std::int32_t stamp = 8461 * 86400 + 32707;

// Follows the specific first line on standard error when the command line is wrong. The refusals
// with exit code 1 are expected without it.
const std::string usage_text =
    "Usage: tolpack [OPTION]... ARCHIVE FILE...\n"
    "Try 'tolpack --help' for more information.\n";

// The tests share the contents a_ to s_ because their packed sizes matter: a_ is 24 bytes and
// packs to 18, while s_ is 4 bytes and stays stored.
class tolpack_test : public ::testing::Test {
protected:
    // The time is set after the contents, since writing the file would change it again. It has to
    // be fixed because it goes into the archive, and the expected archives are built with the same
    // stamp. The parameter has 64 bits so that a test can ask for a time that does not fit the
    // 32-bit field.
    void put(const std::string& name, std::string_view contents, std::int64_t time = stamp) {
        test::write_file(dir_ / name, contents);
        set_time(name, time);
    }
    void set_time(const std::string& name, std::int64_t time) {
        // The first entry is the access time and the second the modification time; both get whole
        // seconds.
        const struct timespec times[2] = {{time, 0}, {time, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / name).c_str(), times, 0), 0);
    }
    test::program_result pack(const std::vector<std::string>& args) {
        test::run_options options;
        options.cwd = dir_.path();
        return test::run_program(TOLPACK_PATH, args, options);
    }
    test::program_result list(const std::string& archive) {
        test::run_options options;
        options.cwd = dir_.path();
        // The listing shows local time, so the zone is fixed for tolist. pack sets none, since the
        // stamps do not go through a time text.
        options.env["TZ"] = "UTC0";
        return test::run_program(TOLIST_PATH, {archive}, options);
    }
    bytes packed(const std::string& name) {
        const std::string s = test::read_file(dir_ / name);
        return bytes(s.begin(), s.end());
    }
    // A refusal: exit code 1, the message, and the directory as it was.
    void expect_refused(const std::vector<std::string>& args, const std::string& message) {
        // Comparing the entries before and after catches a new archive as well as a leftover
        // temporary file. Contents are not compared here, so a test about an existing archive
        // reads it again afterwards.
        const std::vector<std::string> before = dir_.entries();
        const test::program_result r = pack(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, message);
        EXPECT_EQ(dir_.entries(), before);
    }

    test::scratch_dir dir_;
    const std::string a_ = "hello hello hello hello\n";
    const std::string b_ = "compress me, compress me, compress me\n";
    const std::string c_ = "shown on the screen, on the screen, on the screen\n";
    // Too short to gain from compressing: stored.
    const std::string s_ = "xyz\n";
};

TEST_F(tolpack_test, WritesWhatTheWriterBuilds) {
    put("a.txt", a_);
    put("b.txt", b_);
    put("c.txt", c_);
    put("s.txt", s_);
    // The first argument that is neither an option nor an option's value is the archive, so out.tl
    // is the target even though -d c.txt stands before it. s.txt is given both as a display member
    // and as a file, which is not a clash of names.
    const test::program_result r = pack({"-d", "c.txt", "out.tl", "s.txt", "b.txt", "-d", "s.txt"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    archive want;
    // Display members come first, in the order of their -d options, then the files in the order
    // given. The second -d stands at the end of the command line and still lands ahead of b.txt.
    want.members = {packed_display("c.txt", to_bytes(c_), stamp), packed_display("s.txt", to_bytes(s_), stamp),
                    packed_file("s.txt", to_bytes(s_), stamp), packed_file("b.txt", to_bytes(b_), stamp)};
    // Pins the four codes, so that the comparison below cannot pass with members of the wrong
    // sort: capital D for compressed and small d for stored display members, L and N for files.
    EXPECT_EQ(want.members[0].code, 'D');
    EXPECT_EQ(want.members[1].code, 'd');
    EXPECT_EQ(want.members[2].code, 'N');
    EXPECT_EQ(want.members[3].code, 'L');
    // The trailer is computed from the original contents, not the packed data, in member order. s_
    // appears twice because s.txt is two members.
    EXPECT_EQ(packed("out.tl"), test::with_trailer(build(want), {c_, s_, s_, b_}));

    const test::program_result listed = list("out.tl");
    EXPECT_EQ(listed.exit_code, 0);
    EXPECT_EQ(listed.err, "");
    // The length column of tolist holds the stored length, so the sizes come from the packed data.
    // The padding fills up the column of seven digits.
    const std::string b_length = std::to_string(want.members[3].data.size());
    const std::string c_length = std::to_string(want.members[0].data.size());
    EXPECT_EQ(listed.out,
              test::crlf("TL Archive file out.tl \n"
                         "c.txt          " + std::string(7 - c_length.size(), ' ') + c_length +
                         " bytes (display)    Tue Mar 02 09:05:07 1993\n"
                         "s.txt                4 bytes (display)    Tue Mar 02 09:05:07 1993\n"
                         "s.txt                4 bytes              Tue Mar 02 09:05:07 1993\n"
                         "b.txt          " + std::string(7 - b_length.size(), ' ') + b_length +
                         " bytes (compressed) Tue Mar 02 09:05:07 1993\n"));

    // -s stores everything, display members too.
    ASSERT_EQ(pack({"--store", "-d", "a.txt", "stored.tl", "a.txt", "b.txt"}).exit_code, 0);
    archive stored;
    stored.members = {stored_display("a.txt", to_bytes(a_), stamp), stored_file("a.txt", to_bytes(a_), stamp),
                      stored_file("b.txt", to_bytes(b_), stamp)};
    EXPECT_EQ(packed("stored.tl"), test::with_trailer(build(stored), {a_, a_, b_}));
    // The same archive again through the short option -s, under another name; equal bytes also
    // show that the archive's own name is not stored in it.
    EXPECT_EQ(packed("stored.tl"), [&] {
        const test::program_result again = pack({"-s", "-d", "a.txt", "again.tl", "a.txt", "b.txt"});
        EXPECT_EQ(again.exit_code, 0);
        return packed("again.tl");
    }());
}

TEST_F(tolpack_test, ConcatenatedAndClearCodeOptions) {
    put("a.txt", a_);
    put("c.txt", c_);
    const test::program_result cat = pack({"-v", "-C", "cat.tl", "a.txt"});
    ASSERT_EQ(cat.exit_code, 0);
    archive inner;
    inner.members = {packed_file("a.txt", to_bytes(a_), stamp)};
    archive outer = concatenated(build(inner), false, stamp);
    outer.members[0] = packed_file("Tolvane.cat", build(inner), stamp);
    // The trailer covers the inner archive's members, after the outer one.
    EXPECT_EQ(packed("cat.tl"), test::with_trailer(build(outer), build(inner), {a_}));
    const bytes inner_bytes = build(inner);
    char tail[80];
    std::snprintf(tail, sizeof tail, "%10zu %10zu %6.1f%%\n", inner_bytes.size(), outer.members[0].data.size(),
                  100.0 * static_cast<double>(outer.members[0].data.size()) / static_cast<double>(inner_bytes.size()));
    EXPECT_EQ(cat.out, "a.txt                        24         18   75.0%\nTolvane.cat          " + std::string(tail));
    // The inner archive's temporary file is gone.
    EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"a.txt", "c.txt", "cat.tl"}));

    // A clear policy applies to display members too.
    std::string big;
    for (int i = 0; big.size() < 300000; ++i) big += std::to_string(i * 7919 % 100003) + (i % 9 == 0 ? "\n" : " ");
    put("big.txt", big);
    struct policy_case {
        std::string option;
        compress_options options;
    };
    for (const policy_case& c : {policy_case{"--clear=full", {.clear_when_full = true}},
                                 policy_case{"--clear=never", {}},
                                 policy_case{"--clear=500", {.clear_interval = 500}},
                                 policy_case{"--clear=auto", {.adaptive = true}}}) {
        ASSERT_EQ(pack({c.option, "k.tl", "big.txt", "-d", "c.txt"}).exit_code, 0) << c.option;
        archive k;
        k.members = {packed_display("c.txt", to_bytes(c_), stamp, c.options),
                     packed_file("big.txt", to_bytes(big), stamp, c.options)};
        EXPECT_EQ(packed("k.tl"), test::with_trailer(build(k), {c_, big})) << c.option;
    }
    // auto is the default.
    ASSERT_EQ(pack({"d.tl", "big.txt"}).exit_code, 0);
    ASSERT_EQ(pack({"--clear=auto", "e.tl", "big.txt"}).exit_code, 0);
    EXPECT_EQ(packed("d.tl"), packed("e.tl"));
    EXPECT_NE(packed("d.tl"), [&] {
        EXPECT_EQ(pack({"--clear=full", "f.tl", "big.txt"}).exit_code, 0);
        return packed("f.tl");
    }());
}

TEST_F(tolpack_test, LargeFilesAreTheSameOnAnyNumberOfThreads) {
    // Sizes about the chunks that the encoder codes side by side.
    constexpr std::size_t chunk = std::size_t{1} << 20;
    std::string text;
    // The counter has 64 bits because the product outgrows 32. A number and its separator take at
    // most 7 characters, so this text needs more than 449000 numbers, and 449000 * 7919 is over
    // 3.5 thousand million.
    for (std::uint64_t i = 0; text.size() < 3 * chunk + 5; ++i)
        text += std::to_string(i * 7919 % 100003) + (i % 9 ? " " : "\n");
    // One byte below a chunk, exactly one, one byte over, and three chunks with a short rest, so
    // that the seams between chunks and a tiny last chunk are covered.
    for (const std::size_t size : {chunk - 1, chunk, chunk + 1, 3 * chunk + 5}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        const std::string contents = text.substr(0, size);
        put("big.txt", contents);
        archive want;
        want.members = {packed_file("big.txt", to_bytes(contents), stamp)};
        // Computed once for each size and compared with every job count, so a result that depended
        // on the number of threads would differ from it. The options cover the detached, attached
        // and long forms, the upper limit 64, and the default.
        const bytes expected = test::with_trailer(build(want), {contents});
        for (const std::vector<std::string>& jobs : std::vector<std::vector<std::string>>{
                 {"-j", "1"}, {"-j3"}, {"--jobs=8"}, {"--jobs", "64"}, {}}) {
            SCOPED_TRACE(jobs.empty() ? "default" : jobs[0]);
            std::vector<std::string> args = jobs;
            args.insert(args.end(), {"out.tl", "big.txt"});
            const test::program_result r = pack(args);
            ASSERT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.err, "");
            // Comparing inside ASSERT_TRUE reports a mismatch without printing the contents of the
            // two large buffers.
            ASSERT_TRUE(packed("out.tl") == expected);
        }
        // Extraction goes into a directory of its own, so that big.txt found there must come from
        // the archive and not be the input itself.
        test::scratch_dir out;
        test::run_options options;
        options.cwd = out.path();
        const test::program_result extracted = test::run_program(TOLEX_PATH, {"-t", (dir_ / "out.tl").string()}, options);
        EXPECT_EQ(extracted.exit_code, 0) << extracted.err;
        EXPECT_TRUE(test::read_file(out / "big.txt") == contents);
    }
    // -j leaves the other policies as they are.
    ASSERT_EQ(pack({"-j", "4", "--clear=full", "full.tl", "big.txt"}).exit_code, 0);
    archive full;
    // big.txt still holds the contents of the last round, 3 * chunk + 5 bytes. text itself can be
    // a few bytes longer, because the loop that fills it adds whole numbers, hence the substr.
    full.members = {packed_file("big.txt", to_bytes(text.substr(0, 3 * chunk + 5)), stamp, {.clear_when_full = true})};
    EXPECT_TRUE(packed("full.tl") == test::with_trailer(build(full), {text.substr(0, 3 * chunk + 5)}));
}

TEST_F(tolpack_test, PathsAndVerboseLines) {
    fs::create_directory(dir_ / "sub");
    put("sub/a.txt", a_);
    put("s.txt", s_);
    put("empty", "");
    // By default the member name is the last component of the path, so sub/a.txt is shown and
    // stored as a.txt. The columns are original size, stored size and their ratio: 18 / 24 is
    // 75.0%. An empty file is shown as 100.0%, a case that needs its own rule because 0 / 0 has no
    // value.
    const test::program_result r = pack({"-v", "out.tl", "sub/a.txt", "s.txt", "empty"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::size_t a_stored = packed_file("a.txt", to_bytes(a_)).data.size();
    // Checked first, so that a change in the encoder fails here and not in the literal text below.
    ASSERT_EQ(a_stored, 18u);
    EXPECT_EQ(r.out,
              "a.txt                        24         18   75.0%\n"
              "s.txt                         4          4  100.0%\n"
              "empty                         0          0  100.0%\n");
    EXPECT_EQ(r.err, "");

    ASSERT_EQ(pack({"--paths", "p.tl", "sub/a.txt"}).exit_code, 0);
    archive want;
    // With --paths the name keeps its directory part. The data is the same as for the bare name.
    want.members = {packed_file("sub/a.txt", to_bytes(a_), stamp)};
    EXPECT_EQ(packed("p.tl"), test::with_trailer(build(want), {a_}));
}

TEST_F(tolpack_test, SelfExtractingFile) {
    put("a.txt", a_);
    put("b.txt", b_);
    // The mask can be read only by setting it, so it is put back at once. The child process
    // inherits it, and both mode checks depend on it.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    ASSERT_EQ(pack({"-x", "--stub", TOLSFX_PATH, "setup", "a.txt", "b.txt"}).exit_code, 0);
    archive want;
    want.members = {packed_file("a.txt", to_bytes(a_), stamp), packed_file("b.txt", to_bytes(b_), stamp)};
    bytes expected = to_bytes(test::read_file(TOLSFX_PATH));
    const bytes archive_bytes = test::with_trailer(build(want), {a_, b_});
    // The layout is stub, archive, trailer, with nothing in between.
    expected.insert(expected.end(), archive_bytes.begin(), archive_bytes.end());
    EXPECT_EQ(packed("setup"), expected);
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "setup").c_str(), &st), 0);
    // A new self-extracting file gets the execute bits that the mask allows; the plain archive
    // further down gets none. With a mask of 022 the modes are 0755 and 0644.
    EXPECT_EQ(st.st_mode & 07777, 0777 & ~mask);

    ASSERT_EQ(pack({"plain.tl", "a.txt"}).exit_code, 0);
    ASSERT_EQ(::stat((dir_ / "plain.tl").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);

    test::scratch_dir run_dir;
    test::run_options options;
    options.cwd = run_dir.path();
    options.env["TZ"] = "UTC0";
    // Started without arguments, in an empty directory, the file extracts its own members into the
    // current directory and restores their times. The exact list of entries shows that nothing
    // else is left there.
    const test::program_result ran = test::run_program(dir_ / "setup", {}, options);
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_EQ(run_dir.entries(), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(test::read_file(run_dir / "a.txt"), a_);
    EXPECT_EQ(test::read_file(run_dir / "b.txt"), b_);
    EXPECT_EQ(test::modification_time(run_dir / "b.txt"), stamp);

    expect_refused({"-x", "--stub", "no-stub", "setup2", "a.txt"},
                   "tolpack: cannot read the stub no-stub: No such file or directory\n");
}

// Without --stub, tolpack takes the tolsfx beside it: in the build tree as
// after installation, both programs share one folder.
TEST_F(tolpack_test, SelfExtractingFileTakesTheStubBesideTolpack) {
    // The premise of the test: if the two programs were built into different folders, the run
    // below would fail for a reason that has nothing to do with the search for the stub.
    ASSERT_EQ(fs::path(TOLPACK_PATH).parent_path(), fs::path(TOLSFX_PATH).parent_path());
    put("a.txt", a_);
    const test::program_result r = pack({"-x", "--no-checksums", "setup", "a.txt"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    archive want;
    want.members = {packed_file("a.txt", to_bytes(a_), stamp)};
    bytes expected = to_bytes(test::read_file(TOLSFX_PATH));
    // With --no-checksums there is no trailer, so the bytes are the stub and the bare archive.
    const bytes archive_bytes = build(want);
    expected.insert(expected.end(), archive_bytes.begin(), archive_bytes.end());
    EXPECT_EQ(packed("setup"), expected);
}

TEST_F(tolpack_test, RefusesNamesTheReadersCannotTake) {
    // 78 is the longest name that tolist reads whole. With 79 it loses the last character and
    // falls out of step, so tolpack refuses such a name before writing.
    const std::string name79(79, 'n');
    put(name79, a_);
    expect_refused({"out.tl", name79}, "tolpack: " + name79 + ": cannot be a member name (longer than 78 bytes)\n");
    const std::string name78(78, 'n');
    put(name78, a_);
    EXPECT_EQ(pack({"out.tl", name78}).exit_code, 0);
    // Without this, an out.tl written by mistake in the cases below would not change the list of
    // entries that expect_refused compares.
    fs::remove(dir_ / "out.tl");

    fs::create_directory(dir_ / "sub");
    put("sub/x", a_);
    // On POSIX systems these are ordinary file names, so the files exist and can be read. The
    // refusals concern the member name, where a colon after a letter, a backslash or a line feed
    // has a meaning of its own for the readers.
    put("C:x", a_);
    put("\\x", a_);
    put("a\nb", a_);
    const std::string absolute = (dir_ / "sub/x").string();
    struct name_case {
        std::vector<std::string> args;
        std::string message;
    };
    for (const name_case& c : std::vector<name_case>{
             {{"out.tl", "C:x"}, "tolpack: C:x: cannot be a member name (begins with a drive designator)\n"},
             {{"out.tl", "\\x"}, "tolpack: \\x: cannot be a member name (begins with a separator)\n"},
             {{"out.tl", "a\nb"}, "tolpack: a^Jb: cannot be a member name (holds a line feed)\n"},
             {{"-p", "out.tl", "sub/../sub/x"},
              "tolpack: sub/../sub/x: cannot be a member name (has a \"..\" component)\n"},
             {{"-p", "out.tl", absolute}, "tolpack: " + absolute + ": cannot be a member name (begins with a separator)\n"},
             {{"-p", "-d", "C:x", "out.tl", "sub/x"},
              "tolpack: C:x: cannot be a member name (begins with a drive designator)\n"},
             // The other files are fine: nothing is written.
             {{"out.tl", "sub/x", "C:x"}, "tolpack: C:x: cannot be a member name (begins with a drive designator)\n"},
         }) {
        SCOPED_TRACE(c.args.back());
        expect_refused(c.args, c.message);
    }
    // Without -p the base names are fine, each alone; together they are one name.
    EXPECT_EQ(pack({"out.tl", "sub/../sub/x"}).exit_code, 0);
    // The absolute path is refused with -p above but fine here, since the name rules apply to what
    // is stored, which is just x.
    EXPECT_EQ(pack({"abs.tl", absolute}).exit_code, 0);
}

TEST_F(tolpack_test, RefusesFilesItCannotPack) {
    put("a.txt", a_);
    fs::create_directory(dir_ / "dir");
    // Opening a FIFO for reading normally blocks until a writer appears, so a program that opened
    // it before looking at its type would hang here.
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0644), 0);
    // The stamp field is a signed 32-bit number. 1 << 31 is one second past its maximum, and the
    // next file lies one second before its minimum.
    put("late", a_, std::int64_t{1} << 31);
    put("early", a_, -(std::int64_t{1} << 31) - 1);
    put("huge", "");
    // Extends the empty file to 2147483648 bytes without writing data, one more than the signed
    // 32-bit length field can hold.
    ASSERT_EQ(::truncate((dir_ / "huge").c_str(), std::int64_t{1} << 31), 0);
    struct file_case {
        std::string file;
        std::string message;
    };
    for (const file_case& c : std::vector<file_case>{
             {"missing", "tolpack: cannot read missing: No such file or directory\n"},
             {"dir", "tolpack: dir: is a directory\n"},
             {"fifo", "tolpack: fifo: not a regular file\n"},
             {"/dev/null", "tolpack: /dev/null: not a regular file\n"},
             {"huge", "tolpack: huge: larger than 2147483647 bytes\n"},
             {"late", "tolpack: late: modification time outside the years 1901 to 2038\n"},
         }) {
        SCOPED_TRACE(c.file);
        // The bad file follows a good one, then stands as a display member before the archive
        // name. The message is the same in both places, and the good file does not lead to a
        // partial archive.
        expect_refused({"out.tl", "a.txt", c.file}, c.message);
        expect_refused({"-d", c.file, "out.tl", "a.txt"}, c.message);
    }
    // Some file systems cannot hold a time before 1901 and keep the earliest they can.
    if (test::modification_time(dir_ / "early") < INT32_MIN)
        expect_refused({"out.tl", "early"}, "tolpack: early: modification time outside the years 1901 to 2038\n");
    // Root passes the permission check, so the refusal can be tested only as another user.
    if (::geteuid() != 0) {
        put("secret", a_);
        ASSERT_EQ(::chmod((dir_ / "secret").c_str(), 0), 0);
        expect_refused({"out.tl", "secret"}, "tolpack: cannot read secret: Permission denied\n");
    }
    // The extremes of the signed 32-bit range are fine.
    put("first", a_, -(std::int64_t{1} << 31));
    put("last", a_, (std::int64_t{1} << 31) - 1);
    EXPECT_EQ(pack({"out.tl", "first", "last"}).exit_code, 0);
}

// The refusals here come at different stages: an input that is missing, a stub that is missing,
// and an archive path whose directory does not exist. After the first two the old contents are
// compared as well, because expect_refused looks at the entries alone.
TEST_F(tolpack_test, AFailureLeavesTheOldArchiveAlone) {
    put("a.txt", a_);
    const std::string old_archive = "Tolvane10\x0e\0\0\0P";
    put("out.tl", old_archive);
    expect_refused({"out.tl", "a.txt", "missing"}, "tolpack: cannot read missing: No such file or directory\n");
    expect_refused({"-x", "--stub", "no-stub", "out.tl", "a.txt"},
                   "tolpack: cannot read the stub no-stub: No such file or directory\n");
    EXPECT_EQ(test::read_file(dir_ / "out.tl"), old_archive);
    expect_refused({"no-such-dir/out.tl", "a.txt"}, "tolpack: cannot write no-such-dir/out.tl: No such file or directory\n");
    // Success replaces it, and leaves nothing else behind.
    ASSERT_EQ(pack({"out.tl", "a.txt"}).exit_code, 0);
    archive want;
    want.members = {packed_file("a.txt", to_bytes(a_), stamp)};
    EXPECT_EQ(packed("out.tl"), test::with_trailer(build(want), {a_}));
    // The list is exact, so a temporary file left over from this run or from one of the failed
    // ones would show.
    EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"a.txt", "out.tl"}));
}

TEST_F(tolpack_test, UsageHelpAndVersion) {
    put("a.txt", a_);
    struct usage_case {
        std::vector<std::string> args;
        std::string first_line;
    };
    // Options are accepted after the archive and the files too. Short options may be joined: in
    // -vq the v is accepted and q is the one reported. A value may be attached, so -j-1 gives the
    // job count -1. Job counts run from 1 to 64, and a clear interval has to be greater than 0. An
    // unknown long option is reported without its value.
    for (const usage_case& c : std::vector<usage_case>{
             {{}, "tolpack: missing archive name\n"},
             {{"out.tl"}, "tolpack: no files to pack\n"},
             {{"--bogus", "out.tl", "a.txt"}, "tolpack: unknown option '--bogus'\n"},
             {{"--bogus=1", "out.tl", "a.txt"}, "tolpack: unknown option '--bogus'\n"},
             {{"-q", "out.tl", "a.txt"}, "tolpack: unknown option '-q'\n"},
             {{"out.tl", "a.txt", "-vq"}, "tolpack: unknown option '-q'\n"},
             {{"out.tl", "a.txt", "-d"}, "tolpack: option '-d' needs an argument\n"},
             {{"out.tl", "a.txt", "--stub"}, "tolpack: option '--stub' needs an argument\n"},
             {{"--clear=sometimes", "out.tl", "a.txt"}, "tolpack: invalid clear policy 'sometimes'\n"},
             {{"--clear=0", "out.tl", "a.txt"}, "tolpack: invalid clear policy '0'\n"},
             {{"--clear=-5", "out.tl", "a.txt"}, "tolpack: invalid clear policy '-5'\n"},
             {{"--clear=", "out.tl", "a.txt"}, "tolpack: invalid clear policy ''\n"},
             {{"--stub", "x", "out.tl", "a.txt"}, "tolpack: --stub needs -x\n"},
             {{"-j", "0", "out.tl", "a.txt"}, "tolpack: invalid job count '0'\n"},
             {{"--jobs=65", "out.tl", "a.txt"}, "tolpack: invalid job count '65'\n"},
             {{"-j-1", "out.tl", "a.txt"}, "tolpack: invalid job count '-1'\n"},
             {{"--jobs=two", "out.tl", "a.txt"}, "tolpack: invalid job count 'two'\n"},
             {{"--jobs=", "out.tl", "a.txt"}, "tolpack: invalid job count ''\n"},
             {{"out.tl", "a.txt", "-j"}, "tolpack: option '-j' needs an argument\n"},
         }) {
        SCOPED_TRACE(c.first_line);
        const test::program_result r = pack(c.args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.first_line + usage_text);
        EXPECT_FALSE(fs::exists(dir_ / "out.tl"));
    }
    const test::program_result help = pack({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_TRUE(help.out.starts_with("Usage: tolpack [OPTION]... ARCHIVE FILE...\n")) << help.out;
    // Checks that the help text mentions these options, not how it describes them. An option added
    // to the program needs a new entry here to be covered.
    for (const char* option : {"--paths", "--recursive", "--files-from", "--null", "--store", "--display",
                               "--concatenated", "--self-extracting", "--stub", "--force", "--no-checksums", "--clear",
                               "--jobs", "--verbose", "--help", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    const test::program_result version = pack({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "tolpack (Tolvane) 1.02\n");
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"a.txt"}));
}


TEST_F(tolpack_test, TheArchivePathIsReplacedOnlyWhenItIsAnArchive) {
    put("a.txt", a_);
    put("letter.txt", "Dear reader\n");
    fs::create_directory(dir_ / "dir");
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0644), 0);
    struct path_case {
        std::vector<std::string> args;
        std::string message;
    };
    // --force lifts the objection to a file that is not an archive, but not the one to a
    // directory, a FIFO or a device. When the archive path is also an input, both problems are
    // reported in one run.
    for (const path_case& c : std::vector<path_case>{
             {{"letter.txt", "a.txt"}, "tolpack: letter.txt: exists and is not an archive (use --force to replace it)\n"},
             {{"a.txt", "a.txt"},
              "tolpack: a.txt: exists and is not an archive (use --force to replace it)\n"
              "tolpack: a.txt: is the archive being written\n"},
             {{"dir", "a.txt"}, "tolpack: dir: not a regular file\n"},
             {{"-f", "fifo", "a.txt"}, "tolpack: fifo: not a regular file\n"},
             {{"--force", "/dev/null", "a.txt"}, "tolpack: /dev/null: not a regular file\n"},
         }) {
        SCOPED_TRACE(c.args.front());
        expect_refused(c.args, c.message);
    }
    EXPECT_EQ(test::read_file(dir_ / "letter.txt"), "Dear reader\n");

    // Forced, the text becomes an archive; an archive needs no force, and a
    // replaced one keeps its mode; a link is replaced, not written through.
    archive want;
    want.members = {packed_file("a.txt", to_bytes(a_), stamp)};
    const bytes expected = test::with_trailer(build(want), {a_});
    ASSERT_EQ(pack({"--force", "letter.txt", "a.txt"}).exit_code, 0);
    EXPECT_EQ(packed("letter.txt"), expected);
    ASSERT_EQ(::chmod((dir_ / "letter.txt").c_str(), 0600), 0);
    // No --force is needed this time, because the run before has turned letter.txt into an
    // archive. The mode 0600 differs from what a new file would get under a usual mask, so it
    // shows that the mode is carried over.
    ASSERT_EQ(pack({"letter.txt", "a.txt"}).exit_code, 0);
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "letter.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Its group too, where the user may give it (root may give any).
    if (::geteuid() == 0) {
        // The value -1 leaves the owner as it is. A numeric group needs no entry in the group
        // database, so 4242 works on any system.
        ASSERT_EQ(::chown((dir_ / "letter.txt").c_str(), static_cast<uid_t>(-1), 4242), 0);
        ASSERT_EQ(pack({"letter.txt", "a.txt"}).exit_code, 0);
        ASSERT_EQ(::stat((dir_ / "letter.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, 4242u);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    // The link points at the input, which is not an archive, and the run still succeeds without
    // --force. Writing through the link would destroy a.txt, hence the comparison of its contents.
    fs::create_symlink("a.txt", dir_ / "link.tl");
    ASSERT_EQ(pack({"link.tl", "a.txt"}).exit_code, 0);
    EXPECT_FALSE(fs::is_symlink(dir_ / "link.tl"));
    EXPECT_EQ(test::read_file(dir_ / "a.txt"), a_);
    EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"a.txt", "dir", "fifo", "letter.txt", "link.tl"}));
}

TEST_F(tolpack_test, EveryRefusalIsReportedBeforeAnythingIsWritten) {
    put("a.txt", a_);
    fs::create_directories(dir_ / "d1");
    fs::create_directories(dir_ / "d2");
    put("d1/x", a_);
    put("d2/x", b_);
    put("Tolvane.cat", c_);
    put("X", s_);
    put("old.tl", "Tolvane10 old");
    const std::string name79(79, 'n');
    put(name79, a_);
    // The messages come in a fixed order: the stub, then the display files, then the other files
    // as given. That is why gone, last on the command line, is reported second. The two files
    // named x clash because only base names are stored. Tolvane.cat is refused in a run with -C,
    // where that name belongs to the inner archive.
    expect_refused({"-C", "-x", "--stub=a.txt", "old.tl", "missing", "a.txt", "d1/x", name79, "d2/x", "Tolvane.cat",
                    "old.tl", "d1", "-d", "gone"},
                   "tolpack: a.txt: not a tolsfx stub\n"
                   "tolpack: cannot read gone: No such file or directory\n"
                   "tolpack: cannot read missing: No such file or directory\n"
                   "tolpack: " + name79 + ": cannot be a member name (longer than 78 bytes)\n"
                   "tolpack: d2/x: member name x is also that of d1/x\n"
                   "tolpack: Tolvane.cat: cannot be a member name (Tolvane.cat holds the inner archive of a "
                   "concatenated archive)\n"
                   "tolpack: old.tl: is the archive being written\n"
                   "tolpack: d1: is a directory\n");
    // The 13 bytes of old.tl pass as an archive by their signature, since no line about replacing
    // it is expected above. They have to survive the refused run.
    EXPECT_EQ(test::read_file(dir_ / "old.tl"), "Tolvane10 old");

    // Names that differ in letter case alone are packed, with a warning.
    const test::program_result r = pack({"out.tl", "d1/x", "X"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    // x and X are two names on a system that tells letter case apart, so this does not change the
    // exit code. The warning still goes to standard error even without -v.
    EXPECT_EQ(r.err, "tolpack: warning: X: member name X differs only in letter case from that of d1/x "
                     "(a DOS extractor writes both to one file)\n");
}

TEST_F(tolpack_test, OnlyATolsfxStubIsTakenForASelfExtractingFile) {
    put("a.txt", a_);
    put("empty", "");
    ASSERT_EQ(pack({"-x", "--stub", TOLSFX_PATH, "old-setup", "a.txt"}).exit_code, 0);
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0644), 0);
    fs::create_directory(dir_ / "d");
    // old-setup begins with a real stub but has an archive behind it, so a file must be the bare
    // stub to be accepted. tolex is a program of the same family and is refused too. A FIFO or a
    // directory gets this same message, while a missing file is reported as unreadable.
    for (const std::string& stub : {std::string(TOLEX_PATH), std::string("empty"), std::string("old-setup"),
                                    std::string("fifo"), std::string("d")}) {
        SCOPED_TRACE(stub);
        expect_refused({"-x", "--stub", stub, "setup", "a.txt"}, "tolpack: " + stub + ": not a tolsfx stub\n");
    }
    expect_refused({"-x", "--stub", "no-stub", "setup", "a.txt"},
                   "tolpack: cannot read the stub no-stub: No such file or directory\n");
}

TEST_F(tolpack_test, TheTrailerIsInvisibleToTheExtractorsAndCanBeLeftOut) {
    put("a.txt", a_);
    put("b.txt", b_);
    put("c.txt", c_);
    archive want;
    want.members = {packed_display("c.txt", to_bytes(c_), stamp), packed_file("a.txt", to_bytes(a_), stamp),
                    packed_file("b.txt", to_bytes(b_), stamp)};
    for (const std::vector<std::string>& kind :
         std::vector<std::vector<std::string>>{{}, {"-C"}, {"-x", "--stub", TOLSFX_PATH}}) {
        SCOPED_TRACE(kind.empty() ? "plain" : kind[0]);
        std::vector<std::string> args = kind;
        args.insert(args.end(), {"-d", "c.txt", "with.tl", "a.txt", "b.txt"});
        ASSERT_EQ(pack(args).exit_code, 0);
        args = kind;
        args.insert(args.end(), {"--no-checksums", "-d", "c.txt", "without.tl", "a.txt", "b.txt"});
        ASSERT_EQ(pack(args).exit_code, 0);
        const bytes with = packed("with.tl");
        const bytes without = packed("without.tl");
        // The trailer covers the members' headers too: those of the archive
        // that holds them, after a stub or inside a concatenated one.
        const bytes members = build(want);
        if (kind.empty()) {
            EXPECT_TRUE(with == test::with_trailer(without, {c_, a_, b_}));
        } else if (kind[0] == "-C") {
            EXPECT_TRUE(with == test::with_trailer(without, members, {c_, a_, b_}));
        } else {
            ASSERT_GE(without.size(), members.size());
            const bytes archive(without.end() - static_cast<std::ptrdiff_t>(members.size()), without.end());
            bytes expected = without;
            const bytes trailer = test::integrity_trailer({c_, a_, b_}, test::trailer_detail::entry_headers(archive),
                                                          test::trailer_detail::get32(archive, 9));
            expected.insert(expected.end(), trailer.begin(), trailer.end());
            EXPECT_TRUE(with == expected);
        }
        if (kind.empty()) {
            EXPECT_TRUE(without == build(want));
        }
        // Every reader stops at the archive's end: the same output, byte for
        // byte, from the same name in a directory of its own.
        struct outputs {
            test::program_result extracted;
            test::program_result listed;
        };
        const auto read_back = [&](const bytes& archive) {
            test::scratch_dir where;
            test::write_file(where / "archive", archive);
            ::chmod((where / "archive").c_str(), 0755);
            fs::create_directory(where / "out");
            test::run_options options;
            options.cwd = where / "out";
            options.env["TZ"] = "UTC0";
            outputs o{kind.size() > 1 ? test::run_program(where / "archive", {}, options)
                                      : test::run_program(TOLEX_PATH, {"-v", "../archive"}, options),
                      {}};
            EXPECT_EQ(test::read_file(where / "out/b.txt"), b_);
            options.cwd = where.path();
            o.listed = test::run_program(TOLIST_PATH, {"archive"}, options);
            return o;
        };
        const outputs from_with = read_back(with);
        const outputs from_without = read_back(without);
        EXPECT_EQ(from_with.extracted.exit_code, 0);
        for (const auto& [a, b] : {std::pair{&from_with.extracted, &from_without.extracted},
                                   std::pair{&from_with.listed, &from_without.listed}}) {
            EXPECT_EQ(a->exit_code, b->exit_code);
            EXPECT_EQ(a->out, b->out);
            EXPECT_EQ(a->err, b->err);
        }
    }
}

TEST_F(tolpack_test, NamesAreShownEscapedAndLongOptionsAsTyped) {
    // Control characters are legal in POSIX file names. Written raw, the bell and the escape
    // sequence would act on the terminal, so they are shown in caret form: the character with bit
    // 0x40 flipped, which turns 0x07 into ^G, 0x1b into ^[ and 0x7f into ^?.
    const std::string odd = "bell\a\x1b[2J\x7f";
    put(odd, a_);
    const test::program_result r = pack({"-v", "out.tl", odd});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The escaped name has 13 characters and is padded to the column of 20 from that width, so the
    // numbers line up with those of other lines.
    EXPECT_EQ(r.out, "bell^G^[[2J^?                24         18   75.0%\n");
    expect_refused({"out2.tl", "gone\x1b]0;x\a"}, "tolpack: cannot read gone^[]0;x^G: No such file or directory\n");
    expect_refused({"-p", "out2.tl", "/" + odd}, "tolpack: cannot read /" + std::string("bell^G^[[2J^?") +
                                                      ": No such file or directory\n");
    struct option_case {
        std::vector<std::string> args;
        std::string first_line;
    };
    // A long option may be shortened while it stays unique, and messages repeat what was typed:
    // --disp, not --display. --s fits several options and is reported as unknown, as is a value
    // given to an option that takes none. The file a does not exist, so these errors come before
    // the inputs are looked at.
    for (const option_case& c : std::vector<option_case>{
             {{"out.tl", "a", "--display"}, "tolpack: option '--display' needs an argument\n"},
             {{"out.tl", "a", "--disp"}, "tolpack: option '--disp' needs an argument\n"},
             {{"out.tl", "a", "--jobs"}, "tolpack: option '--jobs' needs an argument\n"},
             {{"out.tl", "a", "--files-from"}, "tolpack: option '--files-from' needs an argument\n"},
             {{"out.tl", "a", "-j"}, "tolpack: option '-j' needs an argument\n"},
             {{"--verbose=1", "out.tl", "a"}, "tolpack: unknown option '--verbose'\n"},
             {{"--s", "out.tl", "a"}, "tolpack: unknown option '--s'\n"},
             {{"-v\x1b", "out.tl", "a"}, "tolpack: unknown option '-^['\n"},
             {{"--null", "out.tl", "a"}, "tolpack: --null needs --files-from\n"},
         }) {
        SCOPED_TRACE(c.first_line);
        const test::program_result u = pack(c.args);
        EXPECT_EQ(u.exit_code, 2);
        EXPECT_EQ(u.out, "");
        EXPECT_EQ(u.err, c.first_line + usage_text);
    }
}

TEST_F(tolpack_test, ClosedDescriptorsNeverTakeTheArchivesPlace) {
    put("a.txt", a_);
    put("b.txt", b_);
    ASSERT_EQ(pack({"out.tl", "b.txt"}).exit_code, 0);
    const bytes old = packed("out.tl");
    const std::vector<std::string> before = dir_.entries();
    test::run_options options;
    options.cwd = dir_.path();
    // Standard output closed: the verbose lines cannot go out, so the old
    // archive stays as it was.
    options.closed = {1};
    test::program_result r = test::run_program(TOLPACK_PATH, {"-v", "out.tl", "a.txt"}, options);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "tolpack: cannot write standard output\n");
    EXPECT_TRUE(packed("out.tl") == old);
    EXPECT_EQ(dir_.entries(), before);
    // Help and version exist only to print, so a closed standard output makes them fail with code
    // 1.
    for (const char* option : {"--help", "--version"}) {
        r = test::run_program(TOLPACK_PATH, {option}, options);
        EXPECT_EQ(r.exit_code, 1) << option;
        EXPECT_EQ(r.err, "tolpack: cannot write standard output\n") << option;
    }
    // Without -v a closed standard output costs nothing; nor do the others.
    archive want;
    want.members = {packed_file("a.txt", to_bytes(a_), stamp)};
    // The message text is not compared here, since standard error itself is closed in some of the
    // cases. What counts is the exit code, the exact archive, and that no extra file appears.
    for (const std::vector<int>& closed : std::vector<std::vector<int>>{{1}, {0}, {2}, {0, 1, 2}}) {
        SCOPED_TRACE(closed.size());
        options.closed = closed;
        r = test::run_program(TOLPACK_PATH, {"out.tl", "a.txt"}, options);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_TRUE(packed("out.tl") == test::with_trailer(build(want), {a_}));
        EXPECT_EQ(dir_.entries(), before);
    }
    // A closed standard input is a list at its end.
    options.closed = {0};
    r = test::run_program(TOLPACK_PATH, {"--files-from=-", "new.tl"}, options);
    EXPECT_EQ(r.exit_code, 1);
    // An empty list is not a wrong command line, so the code is 1 and the usage text does not
    // follow.
    EXPECT_EQ(r.err, "tolpack: nothing to pack\n");
    EXPECT_EQ(dir_.entries(), before);
}

TEST_F(tolpack_test, TreesAndListsOfFiles) {
    fs::create_directories(dir_ / "docs/guide");
    put("docs/readme", a_);
    put("docs/guide/intro", b_);
    put("docs/guide/Intro.bak", c_);
    put("loose", s_);
    fs::create_symlink("../loose", dir_ / "docs/link");
    archive want;
    // With -r the members keep their path from the named directory on, without --paths. The order
    // inside a directory is by byte value: the capital I (0x49) comes before the small i (0x69),
    // and guide before readme.
    want.members = {packed_file("docs/guide/Intro.bak", to_bytes(c_), stamp),
                    packed_file("docs/guide/intro", to_bytes(b_), stamp), packed_file("docs/readme", to_bytes(a_), stamp),
                    packed_file("loose", to_bytes(s_), stamp)};
    const bytes expected = test::with_trailer(build(want), {c_, b_, a_, s_});
    test::program_result r = pack({"-r", "tree.tl", "docs", "loose"});
    EXPECT_EQ(r.exit_code, 0);
    // A link found inside the tree is left out with a notice, and the exit code stays 0.
    EXPECT_EQ(r.err, "tolpack: docs/link: skipped, a symbolic link\n");
    EXPECT_TRUE(packed("tree.tl") == expected);
    expect_refused({"tree2.tl", "docs"}, "tolpack: docs: is a directory\n");

    // The same from a list, by lines or NUL-separated, from a file or standard input.
    put("list", "docs/guide/Intro.bak\ndocs/guide/intro\n\ndocs/readme\n");
    // The length 49 is 20 + 1 + 16 + 1 + 11, which leaves out the zero byte at the end of the
    // literal. The last name therefore ends with the file and still has to be taken.
    put("list0", std::string("docs/guide/Intro.bak\0docs/guide/intro\0docs/readme\0", 49));
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-p", "--files-from=list", "list.tl", "loose"},
             {"-p", "--null", "--files-from", "list0", "list.tl", "loose"},
         }) {
        SCOPED_TRACE(args[1]);
        r = pack(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(packed("list.tl") == expected);
    }
    test::run_options options;
    options.cwd = dir_.path();
    options.input = "docs/guide/Intro.bak\ndocs/guide/intro\ndocs/readme\n";
    // loose stands before the list option here and after it in the runs above, yet the archive is
    // the same: names from the list go ahead of those on the command line.
    r = test::run_program(TOLPACK_PATH, {"-p", "stdin.tl", "loose", "--files-from=-"}, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(packed("stdin.tl") == expected);
    expect_refused({"--files-from=no-list", "x.tl"}, "tolpack: cannot read no-list: No such file or directory\n");

    // The extractors write into existing directories only: made first, the
    // tree comes back whole.
    test::scratch_dir out;
    fs::create_directories(out / "docs/guide");
    test::run_options extract_options;
    extract_options.cwd = out.path();
    // tolex runs in the other directory and gets the archive by an absolute path. The members land
    // relative to its working directory, so the comparisons below read extracted files and not the
    // inputs.
    r = test::run_program(TOLEX_PATH, {(dir_ / "tree.tl").string()}, extract_options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(test::read_file(out / "docs/guide/intro"), b_);
    EXPECT_EQ(test::read_file(out / "docs/readme"), a_);
    EXPECT_EQ(test::read_file(out / "loose"), s_);
}

}  // namespace
}  // namespace tol::writer
