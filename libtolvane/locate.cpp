#include "libtolvane/locate.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "format/archive.h"
#include "format/integrity_trailer.h"
#include "format/stub_size.h"
#include "libtolvane/source.h"

namespace tol::library {
namespace {

// How much of the source the signature search holds at once: a small
// window first, which doubles while nothing is found, so that a search that
// finds an archive soon reads little past it.
constexpr std::size_t first_window_size = 4096;
constexpr std::size_t window_size = 1 << 20;
// A stub is small: its record lies within this much of its end.
constexpr std::int64_t stub_reach = std::int64_t{4} << 20;
// How far past an archive's reading limit the trailer of a concatenated
// archive (whose entry count needs its inner archive) is looked for.
constexpr std::size_t concatenated_trailer_reach = 1 << 20;
// The failures remembered from one call's walks, at most: beyond, those
// behind the search are dropped, and if that is not enough, all (memory
// stays bounded; a chain longer than this may then be walked again).
constexpr std::size_t memo_capacity = std::size_t{1} << 18;

// A source read forward, held in a bounded spool: reads at or after what it
// still holds are served, reading on as far as needed; what lies before is
// gone (ESPIPE).
class spooled_io_origin final : public byte_origin {
public:
    static constexpr std::size_t capacity = std::size_t{16} << 20;
    static constexpr std::size_t kept_after_drop = std::size_t{8} << 20;
    // How far a walk may look ahead of where it began on such a source.
    static constexpr std::int64_t horizon = std::int64_t{4} << 20;

    spooled_io_origin(const tolvane_io& io, void* opaque) : io_(io), opaque_(opaque) {}

    std::int64_t read_at(std::int64_t offset, unsigned char* buffer, std::size_t size) override {
        if (offset < held_from_) {
            error_ = ESPIPE;
            return -1;
        }
        const auto want_end = static_cast<std::int64_t>(static_cast<std::uint64_t>(offset) + size);
        while (!ended_ && held_from_ + static_cast<std::int64_t>(held_.size()) < want_end) {
            if (held_.size() >= capacity) {
                // Drop the oldest bytes, keeping those the read needs.
                const std::int64_t drop_to = std::min<std::int64_t>(
                    offset, held_from_ + static_cast<std::int64_t>(held_.size() - kept_after_drop));
                const auto dropped = static_cast<std::size_t>(std::max<std::int64_t>(drop_to - held_from_, 0));
                held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(dropped));
                held_from_ += static_cast<std::int64_t>(dropped);
            }
            const std::size_t before = held_.size();
            const std::size_t chunk = 64 * 1024;
            held_.resize(before + chunk);
            const std::int64_t got = io_.read(opaque_, held_.data() + before, chunk);
            if (got < 0 || static_cast<std::uint64_t>(got) > chunk) {
                held_.resize(before);
                error_ = EIO;
                return -1;
            }
            held_.resize(before + static_cast<std::size_t>(got));
            if (got == 0) ended_ = true;
            // Bytes far before the read are not kept at all.
            if (held_.size() > capacity && offset > held_from_ + static_cast<std::int64_t>(kept_after_drop)) {
                const auto dropped = static_cast<std::size_t>(std::min<std::int64_t>(
                    offset - held_from_ - static_cast<std::int64_t>(kept_after_drop) / 2,
                    static_cast<std::int64_t>(held_.size())));
                held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(dropped));
                held_from_ += static_cast<std::int64_t>(dropped);
            }
        }
        const std::int64_t held_end = held_from_ + static_cast<std::int64_t>(held_.size());
        if (offset >= held_end) return 0;
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(size), held_end - offset));
        std::memcpy(buffer, held_.data() + (offset - held_from_), n);
        return static_cast<std::int64_t>(n);
    }
    std::int64_t size() const override { return -1; }

private:
    tolvane_io io_;
    void* opaque_;
    std::vector<unsigned char> held_;
    std::int64_t held_from_ = 0;
    bool ended_ = false;
};

// The walks' stream: positions count from an archive base; bytes come from
// the search window where it holds them, else by small reads.
class probe_stream final : public input_stream {
public:
    probe_stream(byte_origin& origin, std::span<const unsigned char> window, std::int64_t window_at)
        : input_stream("archive", &probe_stream::refill, &probe_stream::reposition),
          origin_(origin),
          window_(window),
          window_at_(window_at) {}

    // Begins again at `base`.
    void restart(std::int64_t base) {
        base_ = base;
        clear_window(0);
    }
    void set_search_window(std::span<const unsigned char> window, std::int64_t at) {
        window_ = window;
        window_at_ = at;
    }
    bool failed() const { return failed_; }

private:
    static bool refill(input_stream& self) {
        auto& in = static_cast<probe_stream&>(self);
        if (in.failed_) return false;
        const std::int64_t position = in.window_end_position();
        const std::int64_t at = in.base_ + position;
        const std::int64_t window_end = in.window_at_ + static_cast<std::int64_t>(in.window_.size());
        if (at >= in.window_at_ && at < window_end) {
            const auto from = static_cast<std::size_t>(at - in.window_at_);
            in.set_window(in.window_.data() + from, in.window_.size() - from, position + (window_end - at));
            return true;
        }
        const std::int64_t got = in.origin_.read_at(at, in.buffer_, sizeof in.buffer_);
        if (got < 0) {
            in.failed_ = true;
            return false;
        }
        if (got == 0) return false;
        in.set_window(in.buffer_, static_cast<std::size_t>(got), position + got);
        return true;
    }
    static bool reposition(input_stream& self, std::int64_t position) {
        static_cast<probe_stream&>(self).clear_window(position);
        return true;
    }

    byte_origin& origin_;
    std::span<const unsigned char> window_;
    std::int64_t window_at_;
    std::int64_t base_ = 0;
    bool failed_ = false;
    unsigned char buffer_[512];
};

struct walk_result {
    bool consistent = false;
    std::int64_t end = 0;    // absolute: the larger of base + end offset and the last entry's end
    std::uint32_t entries = 0;
    bool whole = true;       // false when the walk stopped at the horizon
};

class locator {
public:
    locator(byte_origin& origin, std::int64_t horizon) : origin_(origin), horizon_(horizon), walk_(origin, {}, 0) {}

    tolvane_status run(std::int64_t start, tolvane_extent& found);

private:
    // Whether the bytes at `base` hold an archive header and entries as a
    // writer makes them: each entry header whole, its name of 1 to 78 bytes
    // ended by a line feed, a known entry code, a length that is not
    // negative. A member's data may run past the source (a cut-off
    // archive); the walk then ends with it.
    walk_result walk(std::int64_t base);
    bool after_stub(std::int64_t start, std::int64_t base);
    // The end of the integrity trailer that follows the archive, or `end`.
    std::int64_t past_trailer(std::int64_t base, const archive_header& header, const walk_result& walked);
    bool io_failed() const { return walk_.failed() || failed_; }

    byte_origin& origin_;
    std::int64_t horizon_;  // how far a walk may look past its base; 0: without bound
    probe_stream walk_;
    // From an entry position, where the chain of entries from it fails:
    // walks that meet a chain already walked need not walk it again.
    std::unordered_map<std::int64_t, std::int64_t> fails_at_;
    std::vector<std::int64_t> visited_;
    bool failed_ = false;
};

walk_result locator::walk(std::int64_t base) {
    walk_result result;
    walk_.restart(base);
    unsigned char head[archive_header_size];
    if (walk_.read(head, sizeof head) != sizeof head) return result;
    const std::optional<archive_header> header = decode_archive_header(head);
    if (!header || header->end_offset < archive_header_size) return result;
    const std::int64_t limit = base + header->end_offset;
    // A concatenated archive's first entry, the inner archive, is read
    // whatever the end offset says, and must be a file member.
    bool first_inner = header->concatenated();
    std::int64_t at = base + archive_header_size;
    std::int64_t last_end = at;
    visited_.clear();
    std::int64_t failure = -1;
    entry_header entry;
    for (;;) {
        if (!first_inner && at >= limit) break;
        if (horizon_ > 0 && at - base > horizon_) {
            result.whole = false;
            break;
        }
        if (!first_inner) {
            if (const auto known = fails_at_.find(at); known != fails_at_.end() && known->second < limit) {
                failure = known->second;
                break;
            }
        }
        walk_.seek(at - base);
        const walk_step step = first_inner ? (read_entry_header(walk_, entry) == entry_status::ok ? walk_step::entry
                                                                                                 : walk_step::damaged)
                                           : next_entry(walk_, header->end_offset, entry);
        if (walk_.failed()) return result;
        if (step == walk_step::end) break;
        if (step == walk_step::damaged || !well_formed(entry)) {
            // A header that begins past the source's end is a cut-off
            // member's data, not damage.
            if (step == walk_step::damaged) {
                walk_.seek(at - base - 1);
                const bool past_end = walk_.get() < 0;
                if (walk_.failed()) return result;
                if (past_end) break;
            }
            if (first_inner) return result;
            failure = at;
            break;
        }
        if (first_inner && is_display_member(entry.code)) return result;
        first_inner = false;
        visited_.push_back(at);
        ++result.entries;
        at = at + static_cast<std::int64_t>(entry_header_size(entry.name_length)) + entry.stored_length;
        last_end = at;
    }
    if (failure >= 0) {
        if (fails_at_.size() + visited_.size() > memo_capacity) {
            std::erase_if(fails_at_, [&](const auto& known) { return known.first <= base; });
            if (fails_at_.size() + visited_.size() > memo_capacity) fails_at_.clear();
        }
        for (const std::int64_t position : visited_) fails_at_[position] = failure;
        return result;
    }
    result.consistent = true;
    result.end = std::max(limit, last_end);
    return result;
}

std::int64_t locator::past_trailer(std::int64_t base, const archive_header& header, const walk_result& walked) {
    const std::int64_t limit = base + header.end_offset;
    std::vector<unsigned char> bytes;
    const auto read = [&](std::size_t size) {
        bytes.resize(size);
        const std::int64_t got = origin_.read_at(limit, bytes.data(), size);
        if (got < 0) {
            failed_ = true;
            bytes.clear();
            return;
        }
        bytes.resize(static_cast<std::size_t>(got));
    };
    if (!header.concatenated()) {
        if (!walked.whole) return walked.end;
        read(static_cast<std::size_t>(trailer_size(trailer_form::full, walked.entries)));
        for (const trailer_form form : {trailer_form::full, trailer_form::contents}) {
            const std::uint64_t size = trailer_size(form, walked.entries);
            if (bytes.size() >= size && decode_trailer(std::span(bytes).first(static_cast<std::size_t>(size))))
                return std::max(walked.end, limit + static_cast<std::int64_t>(size));
        }
        return walked.end;
    }
    // Its count is the inner archive's: the first marker after the limit
    // whose trailer is whole.
    read(concatenated_trailer_reach);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    for (std::size_t at = text.find(trailer_marker_stem); at != std::string_view::npos;
         at = text.find(trailer_marker_stem, at + 1)) {
        const std::size_t end = at + trailer_marker_size;
        if (end > bytes.size()) break;
        if (end >= trailer_tail_size && decode_trailer(std::span(bytes).first(end)))
            return std::max(walked.end, limit + static_cast<std::int64_t>(end));
    }
    return walked.end;
}

bool locator::after_stub(std::int64_t start, std::int64_t base) {
    const std::string_view marker(stub_size_marker, sizeof stub_size_marker);
    const std::int64_t record = sizeof(stub_size_record);
    std::vector<unsigned char> bytes;
    // Window by window, each overlapping the last by a record less a byte.
    for (std::int64_t from = std::max({start, base - stub_reach, std::int64_t{0}}); base - from >= record;) {
        const std::int64_t to = std::min<std::int64_t>(base, from + static_cast<std::int64_t>(window_size));
        bytes.resize(static_cast<std::size_t>(to - from));
        const std::int64_t got = origin_.read_at(from, bytes.data(), bytes.size());
        if (got < 0) {
            failed_ = true;
            return false;
        }
        const std::string_view piece(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(got));
        for (std::size_t found = piece.find(marker); found != std::string_view::npos; found = piece.find(marker, found + 1)) {
            const std::int64_t at = from + static_cast<std::int64_t>(found);
            if (base - at < record || piece.size() - found < static_cast<std::size_t>(record)) break;
            const auto size = static_cast<std::uint32_t>(get_int32(bytes.data() + found + sizeof stub_size_marker));
            // The stub begins `size` bytes before the archive, at or before its record.
            if (size <= base && base - size <= at) return true;
        }
        if (to == base || got < static_cast<std::int64_t>(bytes.size())) break;
        from = to - (record - 1);
    }
    return false;
}

tolvane_status locator::run(std::int64_t start, tolvane_extent& found) {
    const std::span<const unsigned char> memory = origin_.memory();
    std::vector<unsigned char> buffer;
    std::int64_t at = start;
    std::size_t next_window = first_window_size;
    for (;;) {
        std::span<const unsigned char> window;
        if (!memory.empty() || origin_.size() == 0) {
            if (at >= static_cast<std::int64_t>(memory.size())) return TOLVANE_END;
            window = memory.subspan(static_cast<std::size_t>(at));
        } else {
            buffer.resize(next_window);
            next_window = std::min(next_window * 2, window_size);
            const std::int64_t got = origin_.read_at(at, buffer.data(), buffer.size());
            if (got < 0) return TOLVANE_IO;
            window = std::span<const unsigned char>(buffer.data(), static_cast<std::size_t>(got));
        }
        if (window.size() < compared_signature.size()) return TOLVANE_END;
        walk_.set_search_window(window, at);
        const auto* const begin = window.data();
        for (std::size_t from = 0; from + compared_signature.size() <= window.size();) {
            const void* const hit = ::memmem(begin + from, window.size() - from, compared_signature.data(),
                                             compared_signature.size());
            if (!hit) break;
            const auto offset = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - begin);
            const std::int64_t base = at + static_cast<std::int64_t>(offset);
            const walk_result walked = walk(base);
            if (io_failed()) return TOLVANE_IO;
            if (walked.consistent) {
                unsigned char head[archive_header_size];
                walk_.restart(base);
                walk_.read(head, sizeof head);
                const archive_header header = *decode_archive_header(head);
                found.offset = base;
                found.end = past_trailer(base, header, walked);
                if (header.concatenated())
                    found.format = TOLVANE_CONCATENATED;
                else if (after_stub(start, base))
                    found.format = TOLVANE_SELF_EXTRACTING;
                else
                    found.format = TOLVANE_PLAIN;
                if (io_failed()) return TOLVANE_IO;
                return TOLVANE_OK;
            }
            from = offset + 1;
        }
        if (!memory.empty()) return TOLVANE_END;
        // The next window overlaps this one by a signature less a byte.
        at += static_cast<std::int64_t>(window.size() - (compared_signature.size() - 1));
    }
}

}  // namespace

tolvane_status locate(std::span<const unsigned char> data, std::size_t start, tolvane_extent& found) {
    memory_origin origin(data);
    locator search(origin, 0);
    return search.run(static_cast<std::int64_t>(start), found);
}

tolvane_status locate_io(const tolvane_io& io, void* opaque, std::uint64_t start, tolvane_extent& found) {
    if (start > static_cast<std::uint64_t>(INT64_MAX)) return TOLVANE_MISUSE;
    if (io.seek) {
        seekable_io_origin origin(io, opaque);
        locator search(origin, 0);
        return search.run(static_cast<std::int64_t>(start), found);
    }
    spooled_io_origin origin(io, opaque);
    locator search(origin, spooled_io_origin::horizon);
    return search.run(static_cast<std::int64_t>(start), found);
}

}  // namespace tol::library
