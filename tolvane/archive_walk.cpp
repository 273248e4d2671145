#include "tolvane/archive_walk.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "tolvane/report.h"

namespace tolvane {

std::optional<std::int64_t> entry_end_in_file(const tolvane_archive_info& info, const tolvane_entry& e) {
    const std::int64_t end = e.data_offset + (e.stored_length > 0 ? e.stored_length : 0);
    if (info.format != TOLVANE_CONCATENATED) return end;
    if (info.inner_compressed) return std::nullopt;
    return info.inner_offset + end;
}

tolvane_status checked_walk::fail(std::string message) {
    failure_ = std::move(message);
    ended_ = TOLVANE_DAMAGED;
    return ended_;
}

tolvane_status checked_walk::next(tolvane_entry& e) {
    if (ended_ != TOLVANE_OK) return ended_;
    if (!pending_.empty()) return fail(pending_);
    tolvane_reader* reader = file_.reader();
    const tolvane_status status = tolvane_next(reader, &e);
    const std::optional<std::uint64_t> size = file_.size();
    if (status == TOLVANE_OK) {
        ++count_;
        const std::optional<std::int64_t> end = entry_end_in_file(file_.info(), e);
        if (end && *end > walked_end_) walked_end_ = *end;
        // The entry is real (its header was read whole), so it is still given;
        // nothing can follow it.
        if (size && end && static_cast<std::uint64_t>(*end) > *size) {
            char text[160];
            std::snprintf(text, sizeof text, " runs past the end of the file: it ends at %" PRId64 ", the file at %" PRIu64,
                          *end, *size);
            pending_ = "the archive is damaged: the data of " + charset_.convert(name_bytes(e)) + text;
        }
        return status;
    }
    if (status != TOLVANE_END) {
        // Kept now: a later call on the reader (the trailer asked for) sets its own text.
        failure_ = tolvane_error(reader);
        ended_ = status;
        return status;
    }
    std::uint64_t end = 0;
    if (size && tolvane_get_archive_end(reader, &end) == TOLVANE_OK && end > *size) {
        char text[160];
        std::snprintf(text, sizeof text, "the archive is damaged: it ends at %" PRIu64 ", past the end of the file at %" PRIu64,
                      end, *size);
        return fail(text);
    }
    tolvane_trailer found;
    if (tolvane_get_trailer(reader, &found) == TOLVANE_DAMAGED) return fail(tolvane_error(reader));
    ended_ = TOLVANE_END;
    return ended_;
}

std::string checked_walk::error() const { return failure_; }

std::int64_t checked_walk::archive_end() const {
    std::uint64_t end = 0;
    if (tolvane_get_archive_end(file_.reader(), &end) == TOLVANE_OK) return static_cast<std::int64_t>(end);
    // Where the library cannot say (the walk failed on a stream): as far as
    // the header and the entries walked reach.
    const tolvane_archive_info& info = file_.info();
    return std::max({info.offset + 14, info.offset + info.end_offset, walked_end_});
}

tolvane_trailer checked_walk::trailer() const {
    tolvane_trailer found = TOLVANE_TRAILER_NONE;
    const tolvane_status status = tolvane_get_trailer(file_.reader(), &found);
    // A reader that cannot tell the kind still says whether it checks the members.
    if (status != TOLVANE_OK && status != TOLVANE_DAMAGED)
        found = file_.info().has_checksums ? TOLVANE_TRAILER_CONTENTS : TOLVANE_TRAILER_NONE;
    return found;
}

const char* trailer_words(tolvane_trailer trailer) {
    switch (trailer) {
    case TOLVANE_TRAILER_CONTENTS: return "an old trailer: checksums of the contents only, not of names or times";
    case TOLVANE_TRAILER_FULL: return "a trailer: checksums of the contents, entry headers and length";
    default: return "no trailer (no checksums)";
    }
}

const char* trailer_name(tolvane_trailer trailer) {
    switch (trailer) {
    case TOLVANE_TRAILER_CONTENTS: return "contents";
    case TOLVANE_TRAILER_FULL: return "full";
    default: return "none";
    }
}

nlohmann::ordered_json error_json(const std::string& path, const std::string& failure) {
    nlohmann::ordered_json a;
    a["path"] = valid_utf8(path);
    a["status"] = "error";
    // The message names the file; the element already does.
    const std::string prefix = shown_text(path) + ": ";
    a["error"] = valid_utf8(failure.starts_with(prefix) ? failure.substr(prefix.size()) : failure);
    return a;
}

std::string local_time(std::int32_t time_stamp) {
    const std::time_t t = time_stamp;
    std::tm tm{};
    if (::localtime_r(&t, &tm) == nullptr) return std::string(19, '?');
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

}  // namespace tolvane

namespace tolvane {

member_result decode_member(tolvane_reader* reader) {
    member_result r;
    std::uint32_t crc;
    r.checksum = tolvane_entry_checksum(reader, &crc) == TOLVANE_OK;
    while (true) {
        // Where the reader holds the bytes: nothing is copied.
        const void* block = nullptr;
        std::size_t got = 0;
        r.status = tolvane_read_block(reader, &block, &got);
        r.expanded += got;
        if (r.status != TOLVANE_OK || got == 0) return r;
    }
}

namespace {
constexpr std::size_t spool_memory = 1 << 20;
}

line_spool::~line_spool() {
    if (file_ != nullptr) std::fclose(file_);
}

void line_spool::flush_to_file() {
    if (held_.empty() || full_) return;
    if (std::fwrite(held_.data(), 1, held_.size(), file_) == held_.size() && std::fflush(file_) == 0) {
        in_file_ += held_.size();
        held_.clear();
        return;
    }
    // A full disk: only the bytes written whole before are read back, the
    // rest stays in memory, and the listing is still whole.
    full_ = true;
    std::clearerr(file_);
}

void line_spool::add(std::string_view text) {
    held_.append(text);
    if (held_.size() < spool_memory) return;
    if (file_ == nullptr) file_ = std::tmpfile();
    if (file_ != nullptr) flush_to_file();
}

}  // namespace tolvane
