#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "expand/lzw_expander.h"
#include "extract/member_extractor.h"
#include "extract/settings.h"
#include "format/archive.h"
#include "platform/console.h"

namespace tol {

// The member loop: every entry from the archive's position up to the
// reading limit, tested only between entries, goes to extract_member, and
// `after_each` sees what it gave back (the member's name and time stamp are
// still in `members` then).
template <typename AfterEach>
void extract_members(member_extractor& members, archive_stream& archive, std::int32_t limit,
                     std::optional<std::string_view> target, bool restore_times, AfterEach&& after_each) {
    while (before_limit(archive.file, limit)) after_each(members.extract_member(archive, target, restore_times));
}

// The walk over one archive as both extracting programs make it: from the
// existence test and the header check to the clean-up. It holds the run's
// large buffers: make it on the heap, not the stack.
class archive_extractor {
public:
    archive_extractor(const settings& options, const console& io)
        : settings_(options), members_(settings_, io, expander_) {}

    // Extracts the archive that begins at `archive_base` in the named file
    // into the current directory; every failure throws fatal_error. An
    // `opened` descriptor is that file, opened already: it is read instead
    // of whatever the name leads to now.
    void extract_archive(const std::string& archive_name, std::int64_t archive_base,
                        std::optional<std::string_view> target, unique_fd opened = {});

private:
    void open_inner_archive(archive_stream& archive, std::string& inner_name, std::int32_t& limit);

    settings settings_;
    lzw_expander expander_;
    member_extractor members_;
};

}  // namespace tol
