#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// The members a run's patterns select, for list, test and extract alike:
// shell patterns (*, ?, [...]) matched against the shown name without
// regard to case; no pattern selects every member. A pattern that selected
// nothing by the end of an archive is reported and makes the exit status 1.
class member_selection {
public:
    explicit member_selection(std::vector<std::string> patterns);

    // Whether the name is selected; each pattern that matches it is marked.
    bool selects(const std::string& name);
    // The patterns that matched no name since the last reset, in the order given.
    std::vector<std::string> unmatched() const;
    // The message for each of them: "FILE: no member matches 'PATTERN'".
    std::vector<std::string> unmatched_messages(std::string_view shown_path) const;
    // Forgets what matched: for the next archive.
    void reset();
    bool all() const { return patterns_.empty(); }

private:
    std::vector<std::string> patterns_;
    std::vector<bool> used_;
};

}  // namespace tolvane
