// The member-name rule that the extractors and the packer share.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/member_name.h"

namespace tol {
namespace {

// Runs one table of names through member_name_problem and leaves_current_directory to keep the two
// in step: a name leaves the directory exactly when its problem is not emptiness, length, a line
// feed or a zero byte.
TEST(member_name, Problems) {
    struct name_case {
        // Carries its own length, because a bare literal "a\0b" would end at "a".
        std::string name;
        const char* problem;  // nullptr: fine
    };
    // Near pairs fix the boundaries: 78 bytes pass and 79 fail; "C:x" is refused but "1:x" and
    // "ab:c" are not; ".." counts only as a whole component, so "a..b" and "..." pass.
    const std::vector<name_case> cases = {
        {"a.txt", nullptr},
        {std::string(78, 'n'), nullptr},
        {"sub/dir/file", nullptr},
        {"a..b", nullptr},
        {"...", nullptr},
        {"ab:c", nullptr},
        {"1:x", nullptr},
        {"dir\\file", nullptr},
        {"", "empty"},
        {std::string(79, 'n'), "longer than 78 bytes"},
        {"a\nb", "holds a line feed"},
        {std::string("a\0b", 3), "holds a zero byte"},
        {"/etc/passwd", "begins with a separator"},
        {"\\x", "begins with a separator"},
        {"C:x", "begins with a drive designator"},
        {"z:", "begins with a drive designator"},
        {"..", "has a \"..\" component"},
        {"../x", "has a \"..\" component"},
        {"a/../b", "has a \"..\" component"},
        {"a\\..\\b", "has a \"..\" component"},
        {"a/..", "has a \"..\" component"},
    };
    for (const name_case& c : cases) {
        const std::optional<std::string_view> got = member_name_problem(c.name);
        // Null is handled first because a string_view cannot be built from it; the other branch
        // compares text, not addresses.
        if (c.problem == nullptr)
            EXPECT_EQ(got, std::nullopt) << c.name;
        else
            EXPECT_EQ(got, std::optional<std::string_view>(c.problem)) << c.name;
        // The extractors skip exactly the names that would leave the directory.
        EXPECT_EQ(leaves_current_directory(c.name), got && c.name.size() <= 78 && !c.name.empty() &&
                                                             c.name.find('\n') == std::string::npos &&
                                                             c.name.find('\0') == std::string::npos)
            << c.name;
    }
}

}  // namespace
}  // namespace tol
