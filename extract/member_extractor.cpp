#include "extract/member_extractor.h"

#include <algorithm>
#include <cstring>

#include "format/time_stamp.h"
#include "platform/fatal_error.h"
#include "platform/message.h"
#include "platform/shown_name.h"

namespace tol {
namespace {

// Whether a compressed member may be expanded straight from the archive
// (write_compressed_member). The self-extracting stub (TOL_SMALL_STUB)
// leaves that out and stages every member first.
#ifdef TOL_SMALL_STUB
constexpr bool may_defer_staging = false;
#else
constexpr bool may_defer_staging = true;
#endif

// A member's data read straight from the archive: exactly its stored length,
// as a staged file holding it would deliver.
class member_data final : public byte_source {
public:
    member_data(input_stream& archive, std::int32_t length)
        : archive_(archive), remaining_(static_cast<std::size_t>(length)) {}
    std::size_t read(unsigned char* buffer, std::size_t size) override {
        const std::size_t got = archive_.read(buffer, std::min(size, remaining_));
        remaining_ -= got;
        return got;
    }

private:
    input_stream& archive_;
    std::size_t remaining_;
};

// The member's file is done with on every way out, a fatal error included:
// what was written stays, the descriptor closes.
class destination_guard {
public:
    explicit destination_guard(std::optional<output_file>& file) : file_(file) {}
    ~destination_guard() { file_.reset(); }
    destination_guard(const destination_guard&) = delete;
    destination_guard& operator=(const destination_guard&) = delete;

private:
    std::optional<output_file>& file_;
};

bool archive_holds(const archive_stream& archive, std::int64_t end) {
    const std::optional<std::int64_t> size = archive.file.regular_size();
    return size && end <= *size;
}

}  // namespace

void throw_damaged_archive(std::string_view archive_name) { throw fatal_error(damaged_archive_message(archive_name)); }

unique_fd open_file_or_exit(const char* name, const char* mode) {
    unique_fd fd = open_file(name, mode);
    if (!fd) throw_fatal({"Cannot open file ", name, " for mode ", mode, " \n"});
    return fd;
}

std::optional<destination> member_extractor::extract_member(archive_stream& archive,
                                                            std::optional<std::string_view> target,
                                                            bool restore_time) {
    if (read_entry_header(archive.file, entry_) == entry_status::damaged)
        throw_damaged_archive(archive.name);
    restore_time_ = restore_time;

    if (is_selected(target)) {
        switch (entry_.code) {
        case stored_file:
            if (write_file_member(archive)) return destination::file;
            break;  // its data is still to be passed over
        case compressed_file:
            if (write_compressed_member(archive, true)) return destination::file;
            return std::nullopt;
        case compressed_display:
            write_compressed_member(archive, false);
            return destination::standard_output;
        case stored_display:
            copy_member_data(archive, console_.out);
            return destination::standard_output;
        default: {
            // A control byte is shown as the names are, never sent raw.
            char code[2];
            const std::size_t n = shown_byte(entry_.code, code);
            throw_fatal({"Invalid file code ", std::string_view(code, n), "\n"});
        }
        }
    }
    skip_member_data(archive.file, entry_);
    return std::nullopt;
}

unique_fd member_extractor::extract_inner_archive(archive_stream& archive) {
    keep_file_ = true;
    kept_file_.reset();
    const std::optional<destination> where = extract_member(archive, std::nullopt);
    keep_file_ = false;
    unique_fd file = std::move(kept_file_);
    if (where != destination::file) file.reset();
    return file;
}

void member_extractor::skip_with_reason(const char* why) {
    console_.error(join({"Skipping ", shown_name(entry_.c_name()), ": ", why, "\n"}));
}

bool member_extractor::is_selected(std::optional<std::string_view> target) {
    const std::string_view name(entry_.c_name());
    const bool display = is_display_member(entry_.code);
    if (target && !name_matches_target(name, *target)) return false;

    // The name that is checked is the name that would be opened: a zero byte
    // would cut it short, so such a name is refused as well.
    existing there = existing::none;
    if (!display) {
        if (name.size() != entry_.name_length) {
            skip_with_reason("name holds a zero byte");
            return false;
        }
        if (leaves_current_directory(name)) {
            skip_with_reason("name leads outside the current directory");
            return false;
        }
        if (path_.open(destination_, entry_.c_name()) == refusal::through_link) {
            skip_with_reason("name passes through a symbolic link");
            return false;
        }
        there = path_.probe();
        if (there == existing::protected_file) {
            skip_with_reason("it is the archive being read");
            return false;
        }
    }

    if (target) {
        if (settings_.verbose) print_verbose_line();
        may_replace_ = true;
        return true;
    }
    if (display) return true;
    if (settings_.verbose) print_verbose_line();
    may_replace_ = there != existing::none;
    return there == existing::none || ask_to_overwrite();
}

void member_extractor::print_verbose_line() {
    console_.out.print(shown_name(entry_.c_name()));
    console_.out.put(' ');
    console_.out.print(time_text(entry_.time_stamp));
}

bool member_extractor::ask_to_overwrite() {
    console_.out.print("File ");
    console_.out.print(shown_name(entry_.c_name()));
    console_.out.print(" exists--overwrite it ? ");
    console_.out.flush();
    // One line is consumed per prompt; any 'y' or 'Y' in it means yes.
    bool yes = false;
    unsigned char c;
    while (console_.in.read(&c, 1) == 1 && c != '\n')
        if (c == 'y' || c == 'Y') yes = true;
    return yes;
}

// A stream that cannot be expanded ends the run with the expander's message.
void member_extractor::expand_or_fail(byte_source& source, out_stream& destination) {
    const expand_status status = expander_.expand_stream(source, destination);
    if (status != expand_status::ok) throw fatal_error(std::string(expand_message(status)));
}

bool member_extractor::writes_text() const {
    return settings_.text_mode && std::string_view(entry_.c_name()) != inner_archive_name;
}

template <class Output>
void member_extractor::copy_member_data(archive_stream& archive, Output& output) {
    std::int32_t remaining = entry_.stored_length;
    while (remaining > 0) {
        const std::size_t chunk = std::min<std::size_t>(copy_buffer_size, static_cast<std::size_t>(remaining));
        const std::size_t got = archive.file.read(copy_buffer_, chunk);
        if (got == 0) throw_damaged_archive(archive.name);
        remaining -= static_cast<std::int32_t>(got);
        output.write(copy_buffer_, got);
    }
}

// Nothing when the name turns out to be an archive being read: the member is
// then skipped after all. The file is the run's one output_file, whose
// buffer is made once.
output_file* member_extractor::create_destination(bool text) {
    file_.reset();
    unique_fd fd;
    switch (create_member_file(path_, may_replace_, fd)) {
    case creation::created: return &file_.emplace(std::move(fd), std::string_view(entry_.c_name()), text);
    case creation::archive:
        skip_with_reason("it is the archive being read");
        return nullptr;
    case creation::failed: break;
    }
    // the message names the file as fopen would have been asked to open it
    throw_fatal({"Cannot open file ", shown_name(entry_.c_name()), " for mode ", text ? "w" : "wb", " \n"});
}

bool member_extractor::finish_destination(output_file& file) {
    file.complete(restore_time_ ? std::optional<std::int64_t>(entry_.time_stamp) : std::nullopt);
    if (keep_file_)
        kept_file_ = file.release_rewound();
    else
        file.close();
    file_.reset();
    return true;
}

bool member_extractor::write_file_member(archive_stream& archive) {
    output_file* const file = create_destination(writes_text());
    if (file == nullptr) return false;
    destination_guard done(file_);
    copy_member_data(archive, file->stream());
    return finish_destination(*file);
}

// A compressed member is staged before it is expanded, so that a fatal error
// leaves its data in the temporary file. When the archive is a regular file
// that holds the whole member, and the staged file is one nobody can see,
// writing a long member is put off: it is expanded straight from the
// archive, and staged only on the way out of a fatal error, with the same
// bytes. Display members go to standard output, which may be the archive
// itself, and are always staged first.
bool member_extractor::write_compressed_member(archive_stream& archive, bool to_file) {
    staged_.begin(std::string_view(entry_.c_name()));
    const std::int64_t data_start = archive.file.tell();
    const std::int64_t data_end = data_start + entry_.stored_length;
    // A member that fits the staging buffer takes one write to stage, no
    // more than reserving its room would.
    const bool deferred = may_defer_staging && to_file &&
                          static_cast<std::size_t>(entry_.stored_length) > staged_file::buffer_size &&
                          archive_holds(archive, data_end) && staged_.reserve(entry_.stored_length);
    try {
        if (!deferred) {
            copy_member_data(archive, staged_);
            staged_.rewind();
        }
        member_data data(archive.file, entry_.stored_length);
        byte_source& source = deferred ? static_cast<byte_source&>(data) : staged_;
        if (to_file) {
            output_file* const file = create_destination(writes_text());
            if (file == nullptr) {
                if (deferred) archive.file.seek(data_end);
                staged_.discard();
                return false;
            }
            destination_guard done(file_);
            expand_or_fail(source, file->stream());
            finish_destination(*file);
        } else {
            expand_or_fail(source, console_.out);
        }
        // The expander stops at the end code, wherever it lies.
        if (deferred) archive.file.seek(data_end);
    } catch (...) {
        // Every error that ends the run while a member is staged leaves its
        // file.
        if (deferred) stage_after_all(archive, data_start);
        staged_.keep();
        throw;
    }
    staged_.discard();
    return true;
}

// Stages a member whose staging was put off, on the way out of a fatal
// error: what the archive still delivers of it goes to the temporary file.
// A failure here ends the staging and is not reported; the error under way
// is.
void member_extractor::stage_after_all(archive_stream& archive, std::int64_t data_start) noexcept {
    try {
        archive.file.seek(data_start);
        copy_member_data(archive, staged_);
    } catch (...) {
    }
}

}  // namespace tol
