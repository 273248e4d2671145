#include "format/time_stamp.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/program_runner.h"

namespace tol {
namespace {

// Sets TZ for the duration of a test and puts back what was there before.
class zone {
public:
    explicit zone(const char* tz) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~zone() {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    zone(const zone&) = delete;
    zone& operator=(const zone&) = delete;

private:
    std::optional<std::string> saved_;
};

// Seconds from 1970-01-01 to 1993-03-02: 23 years with 6 leap days, then
// January and February 1993 and one more day.
constexpr std::int32_t march_2_1993 = (23 * 365 + 6 + 31 + 28 + 1) * 86400;
constexpr std::int32_t tuesday_09_05_07 = march_2_1993 + 9 * 3600 + 5 * 60 + 7;

struct text_case {
    std::int32_t stamp;
    const char* text;
};

TEST(time_text, InUtc) {
    const zone utc("UTC0");
    const text_case cases[] = {
        {0, "Thu Jan 01 00:00:00 1970\n"},
        {tuesday_09_05_07, "Tue Mar 02 09:05:07 1993\n"},
        {1000000000, "Sun Sep 09 01:46:40 2001\n"},
        {-1, "Wed Dec 31 23:59:59 1969\n"},
        {INT32_MAX, "Tue Jan 19 03:14:07 2038\n"},
        {INT32_MIN, "Fri Dec 13 20:45:52 1901\n"},
        {12 * 3600 + 59, "Thu Jan 01 12:00:59 1970\n"},
        {23 * 3600 + 59 * 60 + 59, "Thu Jan 01 23:59:59 1970\n"},
        {9 * 86400 + 3600 + 60 + 1, "Sat Jan 10 01:01:01 1970\n"},
    };
    for (const text_case& c : cases) {
        EXPECT_EQ(time_text(c.stamp), c.text) << c.stamp;
        EXPECT_EQ(time_text(c.stamp).size(), 25u) << c.stamp;
    }
}

TEST(time_text, EveryDayAndMonthName) {
    const zone utc("UTC0");
    const char* days[] = {"Thu Jan 01", "Fri Jan 02", "Sat Jan 03", "Sun Jan 04",
                          "Mon Jan 05", "Tue Jan 06", "Wed Jan 07"};
    for (int d = 0; d < 7; ++d)
        EXPECT_EQ(time_text(d * 86400), std::string(days[d]) + " 00:00:00 1970\n");
    // The first of each month of 1970, by its day number in the year.
    const text_case months[] = {
        {0, "Thu Jan 01 00:00:00 1970\n"},   {31, "Sun Feb 01 00:00:00 1970\n"},
        {59, "Sun Mar 01 00:00:00 1970\n"},  {90, "Wed Apr 01 00:00:00 1970\n"},
        {120, "Fri May 01 00:00:00 1970\n"}, {151, "Mon Jun 01 00:00:00 1970\n"},
        {181, "Wed Jul 01 00:00:00 1970\n"}, {212, "Sat Aug 01 00:00:00 1970\n"},
        {243, "Tue Sep 01 00:00:00 1970\n"}, {273, "Thu Oct 01 00:00:00 1970\n"},
        {304, "Sun Nov 01 00:00:00 1970\n"}, {334, "Tue Dec 01 00:00:00 1970\n"},
    };
    for (const text_case& c : months) EXPECT_EQ(time_text(c.stamp * 86400), c.text) << c.stamp;
}

TEST(time_text, FollowsTheZone) {
    {
        // Nine hours east of UTC: the same local text comes nine hours earlier.
        const zone east("JST-9");
        EXPECT_EQ(time_text(tuesday_09_05_07 - 9 * 3600), "Tue Mar 02 09:05:07 1993\n");
        EXPECT_EQ(time_text(0), "Thu Jan 01 09:00:00 1970\n");
    }
    {
        const zone west("XYZ5");
        EXPECT_EQ(time_text(0), "Wed Dec 31 19:00:00 1969\n");
    }
    {
        // Daylight-saving time, with explicit US rules of the time.
        const zone us("EST5EDT,M4.1.0,M10.5.0");
        // 1993-07-01 12:00:00 UTC is 08:00 EDT; 1993-01-01 12:00 UTC is 07:00 EST.
        constexpr std::int32_t july_1_1993 = (23 * 365 + 6 + 181) * 86400;
        constexpr std::int32_t january_1_1993 = (23 * 365 + 6) * 86400;
        EXPECT_EQ(time_text(july_1_1993 + 12 * 3600), "Thu Jul 01 08:00:00 1993\n");
        EXPECT_EQ(time_text(january_1_1993 + 12 * 3600), "Fri Jan 01 07:00:00 1993\n");
    }
}

TEST(time_text, ZoneIsRestoredAfterEachTest) {
    // Guards the helper itself: a zone set in one scope is gone after it.
    const char* before = std::getenv("TZ");
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    { const zone z("JST-9"); }
    const char* after = std::getenv("TZ");
    EXPECT_EQ(saved.has_value(), after != nullptr);
    if (saved && after) {
        EXPECT_EQ(*saved, after);
    }
}

// ---- restore_file_time ----------------------------------------------------

std::int64_t access_time(const std::filesystem::path& path, long* nanoseconds) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    *nanoseconds = st.st_atim.tv_nsec;
    return st.st_atim.tv_sec;
}

TEST(restore_file_time, SetsBothTimesToExactlyTheStamp) {
    const zone utc("UTC0");
    test::scratch_dir dir;
    const auto path = dir / "file.txt";
    test::write_file(path, "contents\n");
    // An odd second: DOS would round it down; this platform keeps it.
    for (const std::int32_t stamp : {tuesday_09_05_07, 12 * 3600 + 59, 0, 1000000001, INT32_MAX}) {
        restore_file_time(path.c_str(), stamp);
        long mtime_ns = -1, atime_ns = -1;
        EXPECT_EQ(test::modification_time(path, &mtime_ns), stamp);
        EXPECT_EQ(mtime_ns, 0);
        EXPECT_EQ(access_time(path, &atime_ns), stamp);
        EXPECT_EQ(atime_ns, 0);
    }
    EXPECT_EQ(test::read_file(path), "contents\n");
}

TEST(restore_file_time, DoesNotDependOnTheZone) {
    // The stamp is an instant; the zone changes only how it is shown.
    test::scratch_dir dir;
    const auto path = dir / "f";
    test::write_file(path, "");
    const zone east("JST-9");
    restore_file_time(path.c_str(), tuesday_09_05_07);
    EXPECT_EQ(test::modification_time(path), tuesday_09_05_07);
}

TEST(restore_file_time, MissingFileIsIgnoredSilently) {
    test::scratch_dir dir;
    const auto path = dir / "missing";
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    restore_file_time(path.c_str(), tuesday_09_05_07);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Nothing is created under that name.
    EXPECT_TRUE(dir.entries().empty());
}

TEST(restore_file_time, DirectoryKeepsItsTime) {
    test::scratch_dir dir;
    const auto sub = dir / "sub";
    std::filesystem::create_directory(sub);
    const std::int64_t before = test::modification_time(sub);
    restore_file_time(sub.c_str(), 86400);
    EXPECT_EQ(test::modification_time(sub), before);
}

TEST(restore_file_time, WriteProtectedFileKeepsItsTime) {
    // Root opens a mode-0444 file for writing anyway, so as root the call is
    // made from a child process that has given up its privileges first.
    test::scratch_dir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                 std::filesystem::perms::group_exec |
                                                 std::filesystem::perms::others_read |
                                                 std::filesystem::perms::others_exec);
    const auto path = dir / "readonly";
    test::write_file(path, "x");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    const std::int64_t before = test::modification_time(path);
    ASSERT_NE(before, tuesday_09_05_07);

    if (::geteuid() != 0) {
        restore_file_time(path.c_str(), tuesday_09_05_07);
    } else {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            constexpr gid_t nobody_group = 65534;
            constexpr uid_t nobody = 65534;
            if (::setgid(nobody_group) != 0 || ::setuid(nobody) != 0) ::_exit(2);
            // Make sure the privileges are really gone before trusting the result.
            if (::access(path.c_str(), W_OK) == 0) ::_exit(3);
            restore_file_time(path.c_str(), tuesday_09_05_07);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot drop root privileges here";
        ASSERT_EQ(WEXITSTATUS(status), 0) << "the child could still write the file";
    }
    EXPECT_EQ(test::modification_time(path), before);
}

}  // namespace
}  // namespace tol
