#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "expand/lzw_expander.h"
#include "format/archive.h"
#include "platform/console.h"
#include "platform/file.h"

namespace tol {

// The settings that the front end fixes for a run.
struct settings {
    bool verbose = false;
    bool restore_times = true;
    bool text_mode = false;  // line feeds in extracted files become CR LF
};

// The archive being walked, under the name its messages show.
struct archive_stream {
    input_file file;
    std::string name;
};

// Where an extracted member went.
enum class destination { file, standard_output };

// The inner archive of a concatenated archive is always written byte for
// byte, whatever the text-mode setting.
inline constexpr std::string_view inner_archive_name = "Tolvane.cat";

// Opens a file, or throws "Cannot open file %s for mode %s \n".
unique_fd open_file_or_exit(const char* name, const char* mode);
// Creates a temporary file in the current directory and stores its name, or
// throws "Cannot open temporary file %s for mode %s \n".
unique_fd open_temp_file_or_exit(const char* mode, std::string& name);

// True when a member of that name would be written outside the current
// directory: the name begins with '/' or '\', carries a drive letter, or has
// a ".." component.
bool leaves_current_directory(std::string_view name);

// Extracts, shows or skips one member at a time. One instance serves a whole
// run and owns the buffers every member passes through.
class member_extractor {
public:
    static constexpr std::size_t copy_buffer_size = 8192;

    member_extractor(const settings& options, const console& io, lzw_expander& expander)
        : settings_(options), console_(io), expander_(expander) {}

    // Reads the entry header at the archive's position, decides by target or
    // by the overwrite prompt whether the member is wanted, and delivers or
    // skips its data. Leaves the archive at the next entry header. Returns
    // where the member went, or nothing when it was skipped.
    std::optional<destination> extract_member(archive_stream& archive, std::optional<std::string_view> target);

    // The name and time stamp of the member read last, valid until the next
    // call.
    const char* member_name() const { return entry_.c_name(); }
    std::int32_t member_time_stamp() const { return entry_.time_stamp; }

private:
    bool is_selected(std::optional<std::string_view> target);
    bool ask_to_overwrite();
    void print_verbose_line();
    const char* file_mode() const;
    void copy_member_data(archive_stream& archive, out_stream& output);
    void write_file_member(archive_stream& archive);
    void write_compressed_member(archive_stream& archive, bool to_file);

    const settings& settings_;
    const console& console_;
    lzw_expander& expander_;
    entry_header entry_;
    unsigned char copy_buffer_[copy_buffer_size];
    out_stream file_out_;
};

}  // namespace tol
