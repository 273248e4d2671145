#include "extract/archive_extractor.h"

#include "format/archive.h"
#include "format/time_stamp.h"
#include "platform/fatal_error.h"
#include "platform/destination.h"
#include "platform/message.h"
#include "platform/shown_name.h"
#include "platform/system.h"

namespace tol {

void archive_extractor::extract_archive(const std::string& archive_name, std::int64_t archive_base,
                                       std::optional<std::string_view> target, unique_fd opened) {
    if (!opened) {
        if (!entry_exists(archive_name.c_str())) throw_fatal({"File ", archive_name, " cannot be opened\n"});
        opened = open_file_or_exit(archive_name.c_str(), "rb");
    }
    archive_stream archive{input_file(std::move(opened), archive_name), archive_name};
    members_.protect(archive.file.fd());

    const std::optional<archive_header> header = read_archive_header(archive.file, archive_base);
    if (!header) throw_fatal({archive_name, " not a Tolvane archive file\n"});

    if (!expander_.allocate_string_table()) throw fatal_error("Unable to allocate memory\n");

    std::string inner_name;
    std::int32_t limit;
    if (header->concatenated())
        open_inner_archive(archive, inner_name, limit);
    else
        limit = reading_limit(archive_base, header->end_offset);

    // Times are set on each file as it is written, never through its name.
    extract_members(members_, archive, limit, target, settings_.restore_times, [](std::optional<destination>) {});

    if (!inner_name.empty()) {
        const std::optional<file_identity> inner = identity_of(archive.file.fd());
        archive.file.close();
        if (inner) remove_member_file(members_.directory(), inner_name.c_str(), *inner);
    } else {
        archive.file.close();
    }
    expander_.release_string_table();
}

// The first member of a concatenated archive is a complete archive of its
// own. It is written to a file whatever the target, and the walk goes on in
// that file, from its own first byte and up to its own end offset. The file
// is read through the descriptor it was written with, so nothing put in its
// place meanwhile is read instead.
void archive_extractor::open_inner_archive(archive_stream& archive, std::string& inner_name, std::int32_t& limit) {
    unique_fd inner_file = members_.extract_inner_archive(archive);
    if (!inner_file)
        throw_fatal({archive.name, ": the first member of this concatenated archive gives no inner archive file\n"});
    inner_name = members_.member_name();
    archive.file.close();

    archive.name = shown_name(inner_name);
    archive.file = input_file(std::move(inner_file), archive.name);
    members_.protect(archive.file.fd());
    const std::optional<archive_header> inner = read_archive_header(archive.file, 0, signature_check::skip);
    if (!inner) throw_damaged_archive(archive.name);
    limit = inner->end_offset;
}

}  // namespace tol
