#include "extract/member_extractor.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

#include "format/time_stamp.h"
#include "platform/fatal_error.h"
#include "platform/system.h"

namespace tol {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Flushes a stream into its sink before the sink goes away, also when a
// fatal error is on its way out: the bytes written so far reach the file.
class attached_stream {
public:
    attached_stream(out_stream& stream, byte_sink& sink, bool text) : stream_(stream) { stream_.attach(sink, text); }
    ~attached_stream() { stream_.abandon(); }
    attached_stream(const attached_stream&) = delete;
    attached_stream& operator=(const attached_stream&) = delete;

private:
    out_stream& stream_;
};

void close_or_fail(unique_fd& fd, const std::string& name) {
    if (!fd.close()) throw fatal_error("Cannot write file " + name + "\n");
}

}  // namespace

unique_fd open_file_or_exit(const char* name, const char* mode) {
    unique_fd fd = open_file(name, mode);
    if (!fd) throw fatal_error("Cannot open file " + std::string(name) + " for mode " + mode + " \n");
    return fd;
}

unique_fd open_temp_file_or_exit(const char* mode, std::string& name) {
    unique_fd fd = make_temp_file(name);
    if (!fd) throw fatal_error("Cannot open temporary file " + name + " for mode " + mode + " \n");
    return fd;
}

bool leaves_current_directory(std::string_view name) {
    if (name.empty()) return false;
    if (is_separator(name[0])) return true;
    if (name.size() >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return true;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end])) ++end;
        if (name.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

std::optional<destination> member_extractor::extract_member(archive_stream& archive,
                                                            std::optional<std::string_view> target) {
    if (read_entry_header(archive.file, entry_) == entry_status::damaged)
        throw fatal_error(damaged_archive_message(archive.name));

    if (!is_selected(target)) {
        skip_member_data(archive.file, entry_);
        return std::nullopt;
    }

    switch (entry_.code) {
    case stored_file:
        write_file_member(archive);
        return destination::file;
    case compressed_file:
        write_compressed_member(archive, true);
        return destination::file;
    case compressed_display:
        write_compressed_member(archive, false);
        return destination::standard_output;
    case stored_display:
        copy_member_data(archive, console_.out);
        return destination::standard_output;
    default:
        throw fatal_error(std::string("Invalid file code ") + static_cast<char>(entry_.code) + "\n");
    }
}

bool member_extractor::is_selected(std::optional<std::string_view> target) {
    const std::string_view name(entry_.c_name());
    const bool display = is_display_member(entry_.code);
    if (target && !name_matches_target(name, *target)) return false;

    // The name that is checked is the name that would be opened: a zero byte
    // would cut it short, so such a name is refused as well.
    if (!display) {
        const char* why = nullptr;
        if (name.size() != entry_.name_length)
            why = "name holds a zero byte";
        else if (leaves_current_directory(name))
            why = "name leads outside the current directory";
        if (why != nullptr) {
            console_.error("Skipping " + std::string(name) + ": " + why + "\n");
            return false;
        }
    }

    if (target) {
        if (settings_.verbose) print_verbose_line();
        return true;
    }
    if (display) return true;
    if (settings_.verbose) print_verbose_line();
    return !entry_exists(entry_.c_name()) || ask_to_overwrite();
}

void member_extractor::print_verbose_line() {
    console_.out.print(entry_.c_name());
    console_.out.put(' ');
    console_.out.print(time_text(entry_.time_stamp));
}

bool member_extractor::ask_to_overwrite() {
    console_.out.print("File ");
    console_.out.print(entry_.c_name());
    console_.out.print(" exists--overwrite it ? ");
    console_.out.flush();
    // One line is consumed per prompt; any 'y' or 'Y' in it means yes.
    bool yes = false;
    unsigned char c;
    while (console_.in.read(&c, 1) == 1 && c != '\n')
        if (c == 'y' || c == 'Y') yes = true;
    return yes;
}

const char* member_extractor::file_mode() const {
    return settings_.text_mode && std::string_view(entry_.c_name()) != inner_archive_name ? "w" : "wb";
}

void member_extractor::copy_member_data(archive_stream& archive, out_stream& output) {
    std::int32_t remaining = entry_.stored_length;
    while (remaining > 0) {
        const std::size_t chunk = std::min<std::size_t>(copy_buffer_size, static_cast<std::size_t>(remaining));
        const std::size_t got = archive.file.read(copy_buffer_, chunk);
        if (got == 0) throw fatal_error(damaged_archive_message(archive.name));
        remaining -= static_cast<std::int32_t>(got);
        output.write(copy_buffer_, got);
    }
}

void member_extractor::write_file_member(archive_stream& archive) {
    const char* mode = file_mode();
    unique_fd fd = open_file_or_exit(entry_.c_name(), mode);
    fd_sink sink(fd.get(), entry_.c_name());
    {
        attached_stream stream(file_out_, sink, std::string_view(mode) == "w");
        copy_member_data(archive, file_out_);
        file_out_.detach();
    }
    close_or_fail(fd, sink.name());
}

void member_extractor::write_compressed_member(archive_stream& archive, bool to_file) {
    std::string temp_name;
    unique_fd temp = open_temp_file_or_exit("w+b", temp_name);
    fd_sink temp_sink(temp.get(), temp_name);
    {
        attached_stream stream(file_out_, temp_sink, false);
        copy_member_data(archive, file_out_);
        file_out_.detach();
    }
    if (::lseek(temp.get(), 0, SEEK_SET) != 0) throw fatal_error("Cannot read temporary file " + temp_name + "\n");
    fd_source code_stream(temp.get());

    if (to_file) {
        const char* mode = file_mode();
        unique_fd fd = open_file_or_exit(entry_.c_name(), mode);
        fd_sink sink(fd.get(), entry_.c_name());
        {
            attached_stream stream(file_out_, sink, std::string_view(mode) == "w");
            expander_.expand_stream(code_stream, file_out_);
            file_out_.detach();
        }
        close_or_fail(fd, sink.name());
    } else {
        expander_.expand_stream(code_stream, console_.out);
    }
    temp.reset();
    remove_file(temp_name.c_str());
}

}  // namespace tol
