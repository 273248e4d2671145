#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "expand/lzw_expander.h"
#include "extract/member_extractor.h"
#include "extract/settings.h"
#include "platform/console.h"

namespace tol {

// The walk over one archive as both extracting programs make it: from the
// existence test and the header check to the clean-up.
class archive_extractor {
public:
    archive_extractor(const settings& options, const console& io)
        : settings_(options), members_(settings_, io, expander_) {}

    // Extracts the archive that begins at `archive_base` in the named file
    // into the current directory. Returns the exit code of a completed run;
    // every failure throws fatal_error.
    int extract_archive(const std::string& archive_name, std::int64_t archive_base,
                        std::optional<std::string_view> target);

private:
    void open_inner_archive(archive_stream& archive, std::string& inner_name, std::int32_t& limit);

    settings settings_;
    lzw_expander expander_;
    member_extractor members_;
};

}  // namespace tol
