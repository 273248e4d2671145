#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "expand/lzw_expander.h"
#include "extract/settings.h"
#include "format/archive.h"
#include "format/member_name.h"
#include "platform/console.h"
#include "platform/destination.h"
#include "platform/file.h"
#include "platform/staged_file.h"

namespace tol {

// Where an extracted member went.
enum class destination { file, standard_output };

// Throws the message for a damaged archive of that name.
[[noreturn]] void throw_damaged_archive(std::string_view archive_name);

// Opens a file, or throws "Cannot open file %s for mode %s \n".
unique_fd open_file_or_exit(const char* name, const char* mode);

// Extracts, shows or skips one member at a time. One instance serves a whole
// run and owns the buffers every member passes through; it is large, so it
// belongs on the heap, not the stack.
class member_extractor {
public:
    static constexpr std::size_t copy_buffer_size = 8192;

    member_extractor(const settings& options, const console& io, lzw_expander& expander)
        : settings_(options), console_(io), expander_(expander) {}

    // The file behind this descriptor (an archive being read) is never
    // written or removed: a member of its name is skipped.
    void protect(int fd) { destination_.protect(fd); }
    // Where members' files go: the current directory.
    const destination_directory& directory() const { return destination_; }

    // Reads the entry header at the archive's position, decides by target or
    // by the overwrite prompt whether the member is wanted, and delivers or
    // skips its data. Leaves the archive at the next entry header. Returns
    // where the member went, or nothing when it was skipped. With
    // `restore_time`, a file gets the member's time stamp as its
    // modification time, set on the file just written.
    std::optional<destination> extract_member(archive_stream& archive, std::optional<std::string_view> target,
                                              bool restore_time = false);

    // Extracts the first member of a concatenated archive, whatever its
    // name, and hands back the file it was written to, open and at its
    // start. An invalid descriptor when the member did not go to a file.
    unique_fd extract_inner_archive(archive_stream& archive);

    // The name and time stamp of the member read last, valid until the next
    // call.
    const char* member_name() const { return entry_.c_name(); }
    std::int32_t member_time_stamp() const { return entry_.time_stamp; }

private:
    bool is_selected(std::optional<std::string_view> target);
    bool ask_to_overwrite();
    void print_verbose_line();
    void skip_with_reason(const char* why);
    // True when the member's file is written as text (line feeds as CR LF).
    bool writes_text() const;
    template <class Output>
    void copy_member_data(archive_stream& archive, Output& output);
    output_file* create_destination(bool text);
    bool finish_destination(output_file& file);
    bool write_file_member(archive_stream& archive);
    bool write_compressed_member(archive_stream& archive, bool to_file);
    void expand_or_fail(byte_source& source, out_stream& destination);
    void stage_after_all(archive_stream& archive, std::int64_t data_start) noexcept;

    const settings& settings_;
    const console& console_;
    lzw_expander& expander_;
    entry_header entry_;
    destination_directory destination_;
    member_place path_;
    bool may_replace_ = false;
    bool restore_time_ = false;
    bool keep_file_ = false;
    unique_fd kept_file_;
    unsigned char copy_buffer_[copy_buffer_size];
    staged_file staged_;
    std::optional<output_file> file_;  // the member's file while it is written
};

}  // namespace tol
