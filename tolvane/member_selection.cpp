/*
 * Matches member names against the run's patterns and keeps one mark per pattern, set by selects()
 * and read by unmatched(), until reset() clears them for the next archive.
 */
#include "tolvane/member_selection.h"

#include <fnmatch.h>

#include "tolvane/charset.h"

namespace tolvane {

// used_ takes its size from patterns_, not from the parameter, which has been moved from by then.
member_selection::member_selection(std::vector<std::string> patterns)
    : patterns_(std::move(patterns)), used_(patterns_.size()) {}

bool member_selection::selects(const std::string& name) {
    if (patterns_.empty()) return true;
    bool any = false;
    // No early stop at the first match: with "a*" and "*.c", the name "a.c" has to mark both.
    for (std::size_t i = 0; i < patterns_.size(); ++i)
        if (::fnmatch(patterns_[i].c_str(), name.c_str(), FNM_CASEFOLD) == 0) any = used_[i] = true;
    return any;
}

std::vector<std::string> member_selection::unmatched() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < patterns_.size(); ++i)
        if (!used_[i]) out.push_back(patterns_[i]);
    return out;
}

std::vector<std::string> member_selection::unmatched_messages(std::string_view shown_path) const {
    std::vector<std::string> out;
    for (const std::string& pattern : unmatched())
        out.push_back(std::string(shown_path) + ": no member matches '" + shown_text(pattern) + "'");
    return out;
}

void member_selection::reset() { used_.assign(patterns_.size(), false); }

}  // namespace tolvane
