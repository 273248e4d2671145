// tolpack (and the other programs) where the system gives less than usual:
// no /proc, a small stack, little memory, a stub that is no stub at all.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/program_runner.h"
#include "tolsfx/stub_size.h"

namespace tol::test {
namespace {

namespace fs = std::filesystem;

run_options in(const fs::path& cwd) {
    run_options options;
    options.cwd = cwd;
    return options;
}

// Runs `program` through sh after `setup` (shell commands) in `cwd`, with
// `input` on a pipe as its standard input.
program_result run_after(const std::string& setup, const std::string& program, const std::vector<std::string>& args,
                         const fs::path& cwd, const std::vector<std::string>& wrapper = {},
                         const std::string& input = "") {
    std::vector<std::string> all = wrapper;
    all.insert(all.end(), {"/bin/sh", "-c", setup + " && exec \"$0\" \"$@\"", program});
    all.insert(all.end(), args.begin(), args.end());
    const std::string first = all.front();
    all.erase(all.begin());
    run_options options = in(cwd);
    options.input = input;
    return run_program(first, all, options);
}

// The same in a mount namespace of its own where /proc is hidden under an
// empty file system; nothing when the system does not allow that (not root).
std::optional<program_result> run_without_proc(const std::string& program, const std::vector<std::string>& args,
                                               const fs::path& cwd) {
#ifdef TOL_SANITIZE
    return std::nullopt;  // the sanitizers read /proc
#endif
    const program_result probe = run_after("mount -t tmpfs none /proc && test ! -e /proc/self", "/bin/true", {}, cwd,
                                           {"/usr/bin/unshare", "-m"});
    if (probe.exit_code != 0) return std::nullopt;
    return run_after("mount -t tmpfs none /proc", program, args, cwd, {"/usr/bin/unshare", "-m"});
}

TEST(tolpack_limits, WithoutProcAnArchiveIsReplacedAndMadeAnew) {
    scratch_dir dir;
    write_file(dir / "a.txt", "the new contents\n");
    ASSERT_EQ(run_program(TOLPACK_PATH, {"want.tol", "a.txt"}, in(dir.path())).exit_code, 0);
    write_file(dir / "a.tol", "Tolvane10 the old archive");
    for (const char* archive : {"a.tol", "fresh.tol"}) {
        SCOPED_TRACE(archive);
        const std::optional<program_result> r = run_without_proc(TOLPACK_PATH, {archive, "a.txt"}, dir.path());
        if (!r) GTEST_SKIP() << "no mount namespace with /proc hidden to be had here, or a sanitized build";
        EXPECT_EQ(r->err, "");
        EXPECT_EQ(r->exit_code, 0);
        EXPECT_EQ(read_file(dir / archive), read_file(dir / "want.tol"));
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.tol", "a.txt", "fresh.tol", "want.tol"}));
}

// Text of `size` bytes that codes in more than one chunk.
std::string varied_text(std::size_t size) {
    std::string text;
    for (std::uint64_t i = 0; text.size() < size; ++i) text += std::to_string(i * 7919 % 1000003) + (i % 11 ? " " : "\n");
    text.resize(size);
    return text;
}

// Every program under a stack of 64 KiB does what it does with the usual
// stack, byte for byte: the same outputs, exit codes and files. The packer
// codes on two threads, whose stacks the limit sets too.
TEST(tolpack_limits, EveryProgramRunsOnA64KiBStack) {
#ifdef TOL_SANITIZE
    GTEST_SKIP() << "the sanitizers' frames do not fit a 64 KiB stack";
#endif
    scratch_dir dir;
    const fs::path trees[] = {dir / "usual", dir / "small"};
    for (const fs::path& tree : trees) {
        fs::create_directories(tree / "x");
        fs::create_directories(tree / "y");
        write_file(tree / "big", varied_text(3 << 20));
        write_file(tree / "small.txt", "a small file\n");
        write_file(tree / "list", "small.txt\n");
        for (const char* name : {"big", "small.txt"})
            fs::last_write_time(tree / name, fs::last_write_time(trees[0] / name));
    }
    const struct {
        std::string program;
        std::vector<std::string> args;
        std::string subdirectory;
    } steps[] = {
        {TOLPACK_PATH, {"--version"}, ""},
        {TOLPACK_PATH, {"--help"}, ""},
        {TOLPACK_PATH, {"-j2", "a.tol", "big", "small.txt"}, ""},
        {TOLPACK_PATH, {"-j2", "a.tol", "big", "small.txt"}, ""},  // replacing it
        {TOLPACK_PATH, {"-C", "--files-from=list", "c.tol"}, ""},
        {TOLPACK_PATH, {"-x", "--stub=" TOLSFX_PATH, "s.exe", "small.txt"}, ""},
        {TOLPACK_PATH, {"no-such-file"}, ""},
        {TOLIST_PATH, {"a.tol"}, ""},
        {TOLIST_PATH, {"c.tol"}, ""},
        {TOLEX_PATH, {"-t", "../c.tol"}, "x"},
        {TOLEX_PATH, {"../a.tol"}, "x"},
        {"../s.exe", {}, "y"},
        {TOLSFX_PATH, {}, ""},
#ifdef TOLVANE_PATH
        {TOLVANE_PATH, {"--help"}, ""},
        {TOLVANE_PATH, {"list", "a.tol", "c.tol"}, ""},
        {TOLVANE_PATH, {"test", "a.tol"}, ""},
        {TOLVANE_PATH, {"extract", "-C", "z", "a.tol"}, ""},
        {TOLVANE_PATH, {"scan", "s.exe"}, ""},
        {TOLVANE_PATH, {"scan", "/dev/stdin"}, ""},  // a pipe, read whole
#endif
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.program + " " + (step.args.empty() ? "" : step.args.front()));
        program_result results[2];
        for (int i = 0; i < 2; ++i) {
            const bool pipe = !step.args.empty() && step.args.back() == "/dev/stdin";
            const fs::path cwd = trees[i] / step.subdirectory;
            results[i] = run_after(i == 0 ? "true" : "ulimit -s 64", step.program, step.args, cwd, {},
                                   pipe ? read_file(cwd / "s.exe") : "");
        }
        EXPECT_NE(results[1].exit_code, -1) << "killed by a signal";
        EXPECT_EQ(results[1].exit_code, results[0].exit_code);
        EXPECT_EQ(results[1].out, results[0].out);
        EXPECT_EQ(results[1].err, results[0].err);
    }
    for (const char* name : {"a.tol", "c.tol", "s.exe", "x/big", "x/small.txt", "y/small.txt"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(trees[1] / name));
        EXPECT_TRUE(read_file(trees[1] / name) == read_file(trees[0] / name));
    }
#ifdef TOLVANE_PATH
    EXPECT_TRUE(read_file(trees[1] / "z" / "big") == read_file(trees[0] / "big"));
#endif
}

// A stub of 2 GB is refused from what its record says, or from its size,
// without its bytes being read: under a small address space too.
TEST(tolpack_limits, AHugeStubIsRefusedWithoutBeingRead) {
#ifdef TOL_SANITIZE
    const std::string limit = "true";  // the sanitizers' shadow memory needs the address space
#else
    const std::string limit = "ulimit -v 100000";
#endif
    scratch_dir dir;
    write_file(dir / "a.txt", "packed\n");
    write_file(dir / "sfx-then-holes", read_file(TOLSFX_PATH));
    write_file(dir / "holes", "");
    for (const char* name : {"sfx-then-holes", "holes"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(::truncate((dir / name).c_str(), 2000000000), 0);
        const program_result r =
            run_after(limit, TOLPACK_PATH, {"-x", std::string("--stub=") + name, "a.exe", "a.txt"}, dir.path());
        EXPECT_EQ(r.err, std::string("tolpack: ") + name + ": not a tolsfx stub\n");
        EXPECT_EQ(r.exit_code, 1);
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.txt", "holes", "sfx-then-holes"}));
}

// Without /proc the default stub is still the tolsfx beside the running
// tolpack, found from the path it was started by, through a link too.
TEST(tolpack_limits, WithoutProcTheStubBesideTolpackIsTaken) {
    scratch_dir dir;
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "elsewhere");
    fs::copy_file(TOLPACK_PATH, dir / "bin" / "tolpack");
    fs::create_symlink(dir / "bin" / "tolpack", dir / "elsewhere" / "tolpack");
    // A stub of this copy's own, which records its size of 200 bytes.
    std::string stub(200, '\x90');
    const std::string marker = std::string(stub_size_marker, sizeof stub_size_marker) + std::string("\xc8\0\0\0", 4);
    stub.replace(100, marker.size(), marker);
    write_file(dir / "bin" / "tolsfx", stub);
    write_file(dir / "a.txt", "packed\n");
    for (const fs::path& program : {dir / "bin" / "tolpack", dir / "elsewhere" / "tolpack"}) {
        SCOPED_TRACE(program);
        const std::optional<program_result> r = run_without_proc(program, {"-x", "a.exe", "a.txt"}, dir.path());
        if (!r) GTEST_SKIP() << "no mount namespace with /proc hidden to be had here, or a sanitized build";
        EXPECT_EQ(r->err, "");
        EXPECT_EQ(r->exit_code, 0);
        EXPECT_EQ(read_file(dir / "a.exe").substr(0, stub.size()), stub);
    }
}

// Short of memory the default job count, like any -j, codes on as many
// threads as fit, down to none: wherever -j1 packs, they pack the same. The
// member after the large one, of less than a chunk, is coded in the caller's
// thread, for which the workers then make room.
TEST(tolpack_limits, ShortOfMemoryEveryJobCountPacksWhereOneDoes) {
#ifdef TOL_SANITIZE
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address-space limit";
#endif
    scratch_dir dir;
    write_file(dir / "big", varied_text(6 << 20));
    write_file(dir / "small", varied_text(500000));
    ASSERT_EQ(run_program(TOLPACK_PATH, {"-j1", "want.tol", "big", "small"}, in(dir.path())).exit_code, 0);
    for (const char* limit : {"40000", "30000", "20000", "15000"}) {
        const std::string setup = std::string("ulimit -v ") + limit;
        ASSERT_EQ(run_after(setup, TOLPACK_PATH, {"-j1", "one.tol", "big", "small"}, dir.path()).exit_code, 0) << limit;
        for (const std::vector<std::string>& jobs : {std::vector<std::string>{}, {"-j2"}, {"-j8"}, {"-j64"}}) {
            SCOPED_TRACE(limit + (jobs.empty() ? std::string(" default") : " " + jobs.front()));
            std::vector<std::string> args = jobs;
            args.insert(args.end(), {"out.tol", "big", "small"});
            const program_result r = run_after(setup, TOLPACK_PATH, args, dir.path());
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_TRUE(read_file(dir / "out.tol") == read_file(dir / "want.tol"));
            fs::remove(dir / "out.tol");
        }
    }
}

}  // namespace
}  // namespace tol::test
