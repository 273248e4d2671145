#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_runner.h"

// scripts/install-deps.sh against a fake system: dpkg-query knows the
// packages in $INSTALLED, id gives $FAKE_UID, and apt-get and sudo only
// write down how they were called. PATH holds nothing else but what the
// script needs, so a real sudo or apt-get is never reached.
namespace tol::test {
namespace {

namespace fs = std::filesystem;

// The paths are built from dir, so dir must stay declared first: members are initialised in the
// order of their declaration.
struct fake_system {
    scratch_dir dir;
    fs::path bin = dir / "bin";
    fs::path log = dir / "log";

    explicit fake_system(bool with_sudo) {
        fs::create_directory(bin);
        script("id", "[[ $1 == -u ]] && echo \"$FAKE_UID\"\n");
        // The name must arrive as the third argument. The blanks put around both sides make it
        // match whole names: with python3-jsonschema installed, python3 still counts as missing.
        script("dpkg-query",
               "[[ \" $INSTALLED \" == *\" $3 \"* ]] || exit 1\nprintf 'install ok installed'\n");
        script("apt-get", "echo \"apt-get $*\" >> '" + log.string() + "'\n");
        if (with_sudo) script("sudo", "echo -n 'sudo ' >> '" + log.string() + "'\nexec \"$@\"\n");
        for (const char* tool : {"grep", "env"}) fs::create_symlink(fs::path("/usr/bin") / tool, bin / tool);
        // The log exists from the start, so a case that calls nothing compares an empty file and
        // not a missing one.
        write_file(log, "");
    }

    void script(const std::string& name, const std::string& body) {
        write_file(bin / name, "#!/bin/bash\n" + body);
        fs::permissions(bin / name, fs::perms::owner_all);
    }

    program_result run(const std::vector<std::string>& groups, const std::string& uid, const std::string& installed) {
        std::vector<std::string> args = {std::string(TOL_SOURCE_DIR) + "/scripts/install-deps.sh"};
        args.insert(args.end(), groups.begin(), groups.end());
        run_options options;
        options.env = {{"PATH", bin.string()}, {"FAKE_UID", uid}, {"INSTALLED", installed}};
        return run_program("/bin/bash", args, options);
    }
};

// The order of the names matters here and below, because the expected output and the apt-get line
// are compared as exact text.
const std::string build_packages = "cmake ninja-build g++ nlohmann-json3-dev libarchive-dev";
const std::string test_packages =
    "libgtest-dev groff-base mandoc dpkg-dev file pkgconf python3 python3-jsonschema shared-mime-info libarchive-tools unzip "
    "zip p7zip-full binwalk";

// This is joined when the program starts, so it must stay below the two lists it is made from.
const std::string ci_packages = build_packages + " " + test_packages +
                                " lintian abigail-tools emscripten nodejs chromium npm clang libclang-rt-14-dev "
                                "debootstrap gpgv debian-archive-keyring";

// The prefix is put before both calls and brings its own blank: "sudo " gives two lines that begin
// "sudo apt-get", and "" gives two plain ones.
std::string apt_calls(const std::string& as, const std::string& packages) {
    return as + "apt-get -o DPkg::Lock::Timeout=600 update -qq\n" + as +
           "apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends " + packages + "\n";
}

TEST(install_deps, InstallsExactlyWhatIsMissingOrSaysWhatToInstall) {
    struct install_case {
        const char* label;
        std::vector<std::string> groups;
        bool with_sudo;
        std::string uid, installed;
        int exit_code;
        std::string out, err, calls;
    };
    const std::string no_sudo_message =
        "These Debian packages are needed and not installed: " + build_packages + "\n"
        "Install them as root, then run this again:\n"
        "  apt-get update && apt-get install --no-install-recommends " + build_packages + "\n";
    // With no group named, the script takes at least the build and test packages. That case has
    // the build packages and the first two test packages installed, so what it expects is the test
    // list from "mandoc" on. In "groups share packages" dpkg-dev belongs to both groups and must
    // still be named once.
    const install_case cases[] = {
        {"build as root", {"build"}, false, "0", "", 0,
         "Installing: " + build_packages + "\n", "", apt_calls("", build_packages)},
        {"build through sudo", {"build"}, true, "1000", "", 0,
         "Installing: " + build_packages + "\n", "", apt_calls("sudo ", build_packages)},
        {"no root, no sudo", {"build"}, false, "1000", "", 1, "", no_sudo_message, ""},
        {"all present", {"build"}, false, "1000", build_packages, 0, "", "", ""},
        {"only what is missing", {}, false, "0", build_packages + " libgtest-dev groff-base", 0,
         "Installing: " + test_packages.substr(test_packages.find("mandoc")) + "\n", "",
         apt_calls("", test_packages.substr(test_packages.find("mandoc")))},
        {"groups share packages", {"test", "package"}, false, "0", "", 0,
         "Installing: " + build_packages + " " + test_packages + " lintian abigail-tools\n", "",
         apt_calls("", build_packages + " " + test_packages + " lintian abigail-tools")},
        {"package", {"package"}, false, "0", "", 0,
         "Installing: " + build_packages + " dpkg-dev lintian abigail-tools\n", "",
         apt_calls("", build_packages + " dpkg-dev lintian abigail-tools")},
        // no npm on the fake PATH: Debian's is added to the web group
        {"web", {"web"}, false, "0", "", 0,
         "Installing: " + build_packages + " emscripten nodejs chromium python3 npm\n", "",
         apt_calls("", build_packages + " emscripten nodejs chromium python3 npm")},
        {"fresh-root alone", {"fresh-root"}, false, "0", "", 0,
         "Installing: debootstrap gpgv debian-archive-keyring\n", "",
         apt_calls("", "debootstrap gpgv debian-archive-keyring")},
        {"ci", {"ci"}, false, "0", "", 0,
         "Installing: " + ci_packages + "\n", "", apt_calls("", ci_packages)},
        {"unknown group", {"everything"}, false, "0", "", 2, "",
         "usage: " + std::string(TOL_SOURCE_DIR) +
             "/scripts/install-deps.sh [build|test|package|web|ci|fresh-root|bench]...\n",
         ""},
    };
    for (const install_case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new system for each case keeps one case's calls out of the next one's log.
        fake_system system(c.with_sudo);
        const program_result r = system.run(c.groups, c.uid, c.installed);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read_file(system.log), c.calls);
    }
}

}  // namespace
}  // namespace tol::test
