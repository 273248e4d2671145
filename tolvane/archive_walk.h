#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "libtolvane/tolvane.h"
#include "platform/console.h"
#include "tolvane/archive_file.h"
#include "tolvane/charset.h"

namespace tolvane {

// The library's walk over one archive's entries, checked against the file
// it is in: an entry whose data runs past the file's end, an archive that
// ends past it and a trailer that does not fit the archive make the archive
// damaged, as the reader's own failures do.
class checked_walk {
public:
    checked_walk(const archive_file& file, const name_charset& charset) : file_(file), charset_(charset) {}

    // TOLVANE_OK and the next entry; TOLVANE_END after the last; a failure
    // (error() says why) ends the walk. TOLVANE_CHECKSUM in place of the end
    // is a mismatch found by the trailer after the last entry (read forward).
    tolvane_status next(tolvane_entry& e);
    // Why the walk failed, with "the archive is damaged: " where it is.
    std::string error() const;
    // How many entries the walk gave.
    std::uint64_t count() const { return count_; }
    // Once the walk has ended: where the archive ends, the trailer as it was found.
    std::int64_t archive_end() const;
    tolvane_trailer trailer() const;

private:
    tolvane_status fail(std::string message);

    const archive_file& file_;
    const name_charset& charset_;
    std::uint64_t count_ = 0;
    std::string failure_;  // why the walk failed, as it was said then
    tolvane_status ended_ = TOLVANE_OK;
    std::string pending_;  // the entry just given runs past the file: the next call says so
    std::int64_t walked_end_ = 0;  // how far the entries' data reaches in the file
};

// Where an entry's data ends in the file; nothing when its offsets count in
// the expansion of a compressed inner archive.
std::optional<std::int64_t> entry_end_in_file(const tolvane_archive_info& info, const tolvane_entry& e);

// What the trailer checks, in words: none, an old one (contents only) or a
// new one (contents, entry headers and length).
const char* trailer_words(tolvane_trailer trailer);
// The trailer in JSON: "none", "contents" or "full".
const char* trailer_name(tolvane_trailer trailer);

// An archive that could not be opened, as an element of a document's
// "archives": its path, "status": "error" and the failure.
nlohmann::ordered_json error_json(const std::string& path, const std::string& failure);

// A message on standard error, escaped whole: a library's text (an invalid
// code byte in it) is shown as a name is, and a name shown already stays.
inline void say(const tol::console& io, std::string_view message) { io.say(shown_text(message)); }

// A time stamp as the plain listing shows it, in local time: "YYYY-MM-DD HH:MM:SS".
std::string local_time(std::int32_t time_stamp);

}  // namespace tolvane

namespace tolvane {

// What decoding a member gave, without writing it anywhere.
struct member_result {
    tolvane_status status = TOLVANE_OK;
    std::uint64_t expanded = 0;  // the bytes decoded, those before a failure included
    bool checksum = false;       // the trailer holds one for it
};
member_result decode_member(tolvane_reader* reader);

// Lines of a listing held until the line that sums them up is written: in
// memory up to a bound, then in a temporary file, so that a listing of any
// length costs no more memory than the bound.
class line_spool {
public:
    line_spool() = default;
    line_spool(const line_spool&) = delete;
    line_spool& operator=(const line_spool&) = delete;
    ~line_spool();

    void add(std::string_view text);
    // Hands everything to `write` in order, and empties the spool.
    template <typename Write>
    void replay(Write&& write) {
        if (file_ != nullptr) {
            flush_to_file();
            std::rewind(file_);
            std::string buffer(16 * 1024, '\0');
            std::uint64_t left = in_file_;
            while (left > 0) {
                const std::size_t n = std::fread(buffer.data(), 1, std::min<std::uint64_t>(left, buffer.size()), file_);
                if (n == 0) break;
                write(std::string_view(buffer.data(), n));
                left -= n;
            }
            std::fclose(file_);
            file_ = nullptr;
        }
        write(std::string_view(held_));
        held_.clear();
    }

private:
    void flush_to_file();
    std::string held_;
    std::FILE* file_ = nullptr;
    std::uint64_t in_file_ = 0;  // bytes the file holds whole
    bool full_ = false;          // a write to it failed: the rest stays in memory
};

}  // namespace tolvane
