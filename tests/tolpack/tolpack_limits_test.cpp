// tolpack (and the other programs) where the system gives less than usual:
// no /proc, a small stack, little memory, a stub that is no stub at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/program_runner.h"

namespace tol::test {
namespace {

namespace fs = std::filesystem;

run_options in(const fs::path& cwd) {
    run_options options;
    options.cwd = cwd;
    return options;
}

// Runs `program` through sh after `setup` (shell commands) in `cwd`.
program_result run_after(const std::string& setup, const std::string& program, const std::vector<std::string>& args,
                         const fs::path& cwd, const std::vector<std::string>& wrapper = {}) {
    std::vector<std::string> all = wrapper;
    all.insert(all.end(), {"/bin/sh", "-c", setup + " && exec \"$0\" \"$@\"", program});
    all.insert(all.end(), args.begin(), args.end());
    const std::string first = all.front();
    all.erase(all.begin());
    return run_program(first, all, in(cwd));
}

// The same in a mount namespace of its own where /proc is hidden under an
// empty file system; nothing when the system does not allow that (not root).
std::optional<program_result> run_without_proc(const std::string& program, const std::vector<std::string>& args,
                                               const fs::path& cwd) {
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
        if (!r) GTEST_SKIP() << "no mount namespace with /proc hidden to be had here";
        EXPECT_EQ(r->err, "");
        EXPECT_EQ(r->exit_code, 0);
        EXPECT_EQ(read_file(dir / archive), read_file(dir / "want.tol"));
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.tol", "a.txt", "fresh.tol", "want.tol"}));
}

}  // namespace
}  // namespace tol::test
