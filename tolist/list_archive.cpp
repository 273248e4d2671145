/*
 * Lists the members of an archive without unpacking them. run_tolist checks the arguments, opens
 * the file and hands it to list_archive as a stream. That function reads the archive header,
 * prints a heading, then alternates between reading an entry header and skipping its data until
 * the limit is reached. Refusals and damage leave as fatal_error, so lines printed before a
 * damaged entry have already gone out.
 */
#include "tolist/list_archive.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "format/archive.h"
#include "format/time_stamp.h"
#include "platform/fatal_error.h"
#include "platform/shown_name.h"
#include "platform/system.h"

namespace tol {
namespace {

// Each text is 12 characters wide, which keeps the time column aligned. A compressed display
// member shows as display only, and a code not listed here gets blanks.
std::string_view kind_column(unsigned char code) {
    switch (code) {
    case compressed_file: return "(compressed)";
    case compressed_display:
    case stored_display: return "(display)   ";
    default: return "            ";
    }
}

void print_member_line(const entry_header& entry, const console& io) {
    char head[entry_header::name_capacity * 2 + 40];
    const int n = std::snprintf(head, sizeof head, "%-14s %7ld bytes ", shown_name(entry.c_name()).c_str(),
                                static_cast<long>(entry.stored_length));
    io.out.print(std::string_view(head, static_cast<std::size_t>(n)));
    io.out.print(kind_column(entry.code));
    io.out.put(' ');
    io.out.print(time_text(entry.time_stamp));
}

}  // namespace

int run_tolist(std::span<const std::string_view> args, const console& io) {
    if (args.empty()) {
        io.error("Usage: tolist archive [target]\n");
        return 0;
    }
    // No option is accepted, so a leading '-' cannot start an archive name; ./-name gets such a
    // file through.
    if (args[0].starts_with('-')) throw fatal_error("Invalid option " + std::string(args[0]) + "\n");

    const std::string name(args[0]);
    std::optional<std::string_view> target;
    if (args.size() > 1) target = args[1];

    if (!entry_exists(name.c_str())) throw fatal_error("File " + name + " cannot be opened\n");
    unique_fd fd = open_file(name.c_str(), "rb");
    if (!fd) throw fatal_error("File " + name + " cannot be opened\n");
    refuse_archive_as_standard_stream(fd.get());
    // On the heap, as the run's other large buffers.
    const auto archive = std::make_unique<input_file>(std::move(fd), name);
    return list_archive(*archive, target, io);
}

int list_archive(input_stream& archive, std::optional<std::string_view> target, const console& io) {
    const std::string name(archive.name());
    const std::optional<archive_header> header = read_archive_header(archive, 0);
    if (!header) throw fatal_error(name + " not a Tolvane archive file\n");

    // The line is left open here, because a concatenated archive gets its remark on the same line
    // and ends the listing.
    io.out.print("TL Archive file " + name + " ");
    if (header->concatenated()) {
        io.out.print(" (concatenated archive--contents not available)\n");
        return 0;
    }
    io.out.print("\n");

    // Member data is never read where the archive can be positioned: the
    // walk moves over it.
    const std::int32_t limit = reading_limit(0, header->end_offset);
    entry_header entry;
    while (before_limit(archive, limit)) {
        if (read_entry_header(archive, entry) == entry_status::damaged) throw fatal_error(damaged_archive_message(name));
        if (!target || name_matches_target(entry.c_name(), *target)) print_member_line(entry, io);
        // Needed for members the target filters out too: the next entry header is read from
        // wherever this leaves the stream.
        skip_member_data(archive, entry);
    }
    return 0;
}

}  // namespace tol
