/*
 * Walks an archive entry by entry and hands out each member's bytes, expanded where they are
 * compressed, from a source in memory, one that can seek or one read forward. open() finds the
 * archive header; the first later call that needs more runs prepare_walk(), which opens the inner
 * archive of a concatenated one and, where the source's length is known, runs ahead over the
 * entries to find the integrity trailer. next() then moves to an entry, and read() or read_block()
 * gives its data, sharing archive_, member_ and the ready_ bytes. A failure of the walk is kept in
 * walk_status_ and ends it, while a failure of one member is kept in member_ and next() can still
 * go past it. Read forward, the trailer is met after the last entry, so checksums are gathered on
 * the way and compared at the end.
 */
#include "libtolvane/archive_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include "format/integrity_trailer.h"
#include "format/crc32.h"
#include "format/stub_size.h"

namespace tol::library {
namespace {

// Serves both the buffer that stored bytes are read into for text mode and the block that
// read_block() hands out in text mode.
constexpr std::size_t scratch_size = 64 * 1024;
// How far into a source a self-extracting stub's size record is looked for.
constexpr std::size_t stub_search_size = 4 * 1024 * 1024;

// The value is read as signed; the cast lets a size of 2 GiB or more come out as a large number,
// not a negative one.
std::uint32_t load_le32(const unsigned char* p) { return static_cast<std::uint32_t>(get_int32(p)); }

// Fills eight digits from the right, four bits at a time, so short values keep their leading
// zeros: 0xAB gives 000000ab.
std::string hex32(std::uint32_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(8, '0');
    for (int i = 7; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = digits[value & 0xF];
    return text;
}

// The expander's words, without the line end a program adds.
std::string expand_words(expand_status status) {
    std::string_view message = expand_message(status);
    if (message.ends_with('\n')) message.remove_suffix(1);
    return std::string(message);
}

bool is_known_code(unsigned char code) { return is_entry_code(code); }

bool is_compressed(unsigned char code) { return is_compressed_code(code); }

std::string trailer_misfit(const std::string& why) { return "the integrity trailer does not fit the archive: " + why; }

}  // namespace

// Keeps the words for the caller and passes the status through, so that a failing path can be
// written as one return. It leaves the state of walk and member alone.
tolvane_status archive_reader::fail(tolvane_status status, std::string words) {
    error_ = std::move(words);
    return status;
}

// Makes a failure of open() final: next() repeats it from walk_status_, and prepare_walk() takes
// it for a finished preparation and does no work. The words come by value, so error_ itself can be
// passed in.
tolvane_status archive_reader::reject(tolvane_status status, std::string words) {
    walk_status_ = status;
    walk_words_ = std::move(words);
    prepared_ = true;
    prepare_status_ = status;
    prepare_words_ = walk_words_;
    return fail(status, walk_words_);
}

// Takes the reason from archive_, which must therefore be the stream that failed: the outer one
// until open_inner_archive() switches to the inner.
tolvane_status archive_reader::stream_failure() {
    return fail(TOLVANE_IO, std::string("cannot read the archive: ") + std::strerror(archive_->error()));
}

// The archive header at `offset`, or, with TOLVANE_DETECT, at the start or
// after a self-extracting stub, whose size record says where its archive
// begins.
tolvane_status archive_reader::find_archive(std::int64_t offset, std::int64_t& base, archive_header& header,
                                            tolvane_format& format) {
    // A header can be missing because the read failed or because the bytes are no header. The
    // stream is asked first, so a read error is not reported as a file of the wrong kind.
    const auto io_or = [&](tolvane_status otherwise, const char* words) {
        if (outer_->failed()) return fail(TOLVANE_IO, std::string("cannot read the archive: ") + std::strerror(outer_->error()));
        return fail(otherwise, words);
    };
    // With a given offset just that place is tried. No stub is looked for, and the format is plain
    // or concatenated even where a stub lies in front.
    if (offset != TOLVANE_DETECT) {
        if (offset < 0) return fail(TOLVANE_MISUSE, "a negative offset");
        const std::optional<archive_header> found = read_archive_header(*outer_, offset);
        if (!found) return io_or(TOLVANE_NOT_ARCHIVE, "not a Tolvane archive file");
        base = offset;
        header = *found;
        format = found->concatenated() ? TOLVANE_CONCATENATED : TOLVANE_PLAIN;
        return TOLVANE_OK;
    }
    if (const std::optional<archive_header> found = read_archive_header(*outer_, 0)) {
        base = 0;
        header = *found;
        format = found->concatenated() ? TOLVANE_CONCATENATED : TOLVANE_PLAIN;
        return TOLVANE_OK;
    }
    // Without this a failed read at the start would go on as a search for a stub.
    if (outer_->failed()) return io_or(TOLVANE_IO, "");

    // The stub's start, where its size record lies.
    std::vector<unsigned char> start;
    std::span<const unsigned char> bytes = origin_->memory();
    // An empty span means that the source does not lie in memory, or holds nothing; its start is
    // then read into a buffer of our own.
    if (bytes.empty()) {
        // A source read forward keeps as much of its start as is searched.
        if (auto* forward = dynamic_cast<forward_origin*>(origin_.get()); forward && !forward->keep_start_up_to(stub_search_size))
            return fail(TOLVANE_IO, std::string("cannot read the archive: ") + std::strerror(origin_->error()));
        const std::size_t want = stub_search_size;
        start.resize(want);
        const std::int64_t got = origin_->read_at(0, start.data(), want);
        if (got < 0) return fail(TOLVANE_IO, std::string("cannot read the archive: ") + std::strerror(origin_->error()));
        // A source shorter than the search range gives fewer bytes. The buffer is cut to them so
        // that the search does not run over the zeros resize() put there.
        start.resize(static_cast<std::size_t>(got));
        bytes = start;
    } else if (bytes.size() > stub_search_size) {
        bytes = bytes.first(stub_search_size);
    }
    // Built with an explicit length, so the marker needs no terminating zero.
    const std::string_view marker(stub_size_marker, sizeof stub_size_marker);
    const std::size_t record = sizeof(stub_size_record);
    // Holds the layout the search relies on: the marker, then a size of four bytes with the lowest
    // first.
    static_assert(sizeof(stub_size_record) == sizeof stub_size_marker + 4);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const bool forward = origin_->size() < 0;
    // The marker's bytes may also turn up elsewhere in a stub, so a hit that leads to no archive
    // header is passed over and the search goes on one byte further.
    for (std::size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + 1)) {
        // A record cut off by the end of the searched bytes cannot be read, and any later hit
        // would be cut off as well.
        if (bytes.size() - at < record) break;
        const std::uint32_t size = load_le32(bytes.data() + at + sizeof stub_size_marker);
        // The record lies inside the stub it measures.
        if (size < at + record) continue;
        std::optional<archive_header> found;
        if (size <= bytes.size() - archive_header_size) {
            // Where the bytes at hand hold the header, no move is needed.
            unsigned char head[archive_header_size];
            std::memcpy(head, bytes.data() + size, sizeof head);
            found = decode_archive_header(head);
        } else if (!forward) {
            found = read_archive_header(*outer_, size);
            if (!found && outer_->failed()) return io_or(TOLVANE_IO, "");
        }
        // A source read forward is never asked to go back: a stub larger
        // than what it keeps of its start is not looked for there.
        if (found) {
            // Where the header was decoded from the bytes at hand the stream has not followed, so
            // it is put just past the header, where the walk expects the first entry.
            if (!outer_->seek(size + archive_header_size)) return io_or(TOLVANE_IO, "");
            base = size;
            header = *found;
            format = TOLVANE_SELF_EXTRACTING;
            return TOLVANE_OK;
        }
    }
    return fail(TOLVANE_NOT_ARCHIVE, "not a Tolvane archive file");
}

// Finds the archive and works out its limits, and for a concatenated one reads the first entry's
// header too. The rest waits for prepare_walk(), so that damage further on does not keep the
// archive from being opened.
tolvane_status archive_reader::open(std::int64_t offset) {
    outer_ = std::make_unique<origin_stream>(*origin_, 0, -1);
    std::int64_t base = 0;
    tolvane_format format = TOLVANE_PLAIN;
    const tolvane_status found = find_archive(offset, base, outer_header_, format);
    if (found != TOLVANE_OK) return reject(found, error_);
    tolvane_archive_info& info = plan_.info;
    info.format = format;
    info.offset = base;
    info.end_offset = outer_header_.end_offset;
    info.reading_limit = reading_limit(base, outer_header_.end_offset);
    // plan_.limit steers the walk and info.reading_limit is what the caller sees. The two are set
    // alike here and again in open_inner_archive().
    plan_.limit = reading_limit(base, outer_header_.end_offset);
    archive_ = outer_.get();
    if (outer_header_.concatenated()) {
        // The first entry holds the inner archive; it is read whatever the
        // reading limit says.
        if (read_entry_header(*outer_, entry_) == entry_status::damaged) {
            if (outer_->failed()) return reject(stream_failure(), error_);
            return reject(TOLVANE_DAMAGED, "the archive is damaged: its first entry header is cut short or holds a"
                                           " negative length");
        }
        info.inner_compressed = is_compressed(entry_.code) ? 1 : 0;
        // The stream now stands at the inner archive's first stored byte. It must stay there,
        // since open_inner_archive() takes its start from the same position.
        info.inner_offset = outer_->tell();
        info.inner_stored_length = entry_.stored_length;
    }
    return TOLVANE_OK;
}

// One expander serves the whole run and is made when first needed. If its string table cannot be
// had, the half-made expander is dropped, so a non-null expander_ is one that has its table.
bool archive_reader::ensure_expander() {
    if (expander_) return true;
    expander_.reset(new (std::nothrow) page_aligned_expander);
    if (!expander_ || !expander_->expander.allocate_string_table()) {
        expander_.reset();
        return false;
    }
    return true;
}

// Everything the walk needs before its first entry: the inner archive of a
// concatenated one, and the integrity trailer.
tolvane_status archive_reader::prepare_walk() {
    // The work is done once and its result kept. The words are put back as well, because other
    // calls may have replaced them since.
    if (prepared_) {
        if (prepare_status_ != TOLVANE_OK) error_ = prepare_words_;
        return prepare_status_;
    }
    // Set before the work, so that a preparation that failed is not tried again on a stream that
    // has already moved.
    prepared_ = true;
    if (outer_header_.concatenated()) {
        prepare_status_ = open_inner_archive();
        if (prepare_status_ != TOLVANE_OK) {
            prepare_words_ = error_;
            walk_status_ = prepare_status_;
            walk_words_ = error_;
            return prepare_status_;
        }
    } else {
        // A plain archive is walked in the source itself, so positions in the walk are positions
        // in the source, and archive_ stays the outer stream.
        walk_origin_ = origin_.get();
        walk_start_ = 0;
        walk_size_ = origin_->size();
    }
    // A source of known length is walked ahead for the trailer and the
    // archive's end; one read forward learns both at the end of its walk.
    if (origin_->size() >= 0) {
        prepare_status_ = walk_ahead();
        if (prepare_status_ != TOLVANE_OK) {
            prepare_words_ = error_;
            walk_status_ = prepare_status_;
            walk_words_ = error_;
            return prepare_status_;
        }
    }
    return TOLVANE_OK;
}

tolvane_status archive_reader::open_inner_archive() {
    // entry_ still holds the first entry, which open() read; the first next_entry() call of next()
    // will overwrite it.
    const std::int32_t length = entry_.stored_length;
    const std::int64_t data_start = outer_->tell();
    if (entry_.code == compressed_display || entry_.code == stored_display)
        return fail(TOLVANE_DAMAGED, "the first member of this concatenated archive gives no inner archive file");
    if (!is_known_code(entry_.code))
        return fail(TOLVANE_DAMAGED, std::string("Invalid file code ") + static_cast<char>(entry_.code));
    const std::int64_t size = origin_->size();
    // With a known length a cut can be seen before any data is read: data starting at 60 with
    // length 500 needs a source of at least 560 bytes. A source read forward finds it out while
    // reading.
    if (size >= 0 && data_start + length > size)
        return fail(TOLVANE_DAMAGED, "the archive is damaged: it ends inside its inner archive");

    if (entry_.code == stored_file) {
        walk_origin_ = origin_.get();
        walk_start_ = data_start;
        // Read forward, the length the header states is not yet known to be there, so the size
        // stays unknown and the checks at a member's end must read to find out.
        walk_size_ = size >= 0 ? length : -1;
        inner_ = std::make_unique<origin_stream>(*origin_, data_start, length);
    } else {
        // A compressed inner archive is expanded whole before its first entry is read. The walk
        // then runs over memory of known size, even if the outer source is read forward.
        const tolvane_status expanded = expand_inner_archive(length);
        if (expanded != TOLVANE_OK) return expanded;
        inner_origin_ = std::make_unique<memory_origin>(std::span<const unsigned char>(inner_bytes_.get(), inner_size_));
        walk_origin_ = inner_origin_.get();
        walk_start_ = 0;
        walk_size_ = static_cast<std::int64_t>(inner_size_);
        inner_ = std::make_unique<origin_stream>(*inner_origin_, 0, -1);
    }
    // From here positions count from the start of the inner archive, and so do the offsets that
    // next() gives for its entries.
    archive_ = inner_.get();
    // The inner archive's signature is not compared, and its kind is
    // ignored: it is always walked as a plain archive.
    const std::optional<archive_header> inner = read_archive_header(*inner_, 0, signature_check::skip);
    if (!inner) {
        if (inner_->failed()) return stream_failure();
        return fail(TOLVANE_DAMAGED, "the archive is damaged: its inner archive has no whole header");
    }
    // The inner header's end offset serves as the limit unchanged, as the inner archive begins at
    // position 0 of its stream.
    plan_.limit = inner->end_offset;
    plan_.info.reading_limit = inner->end_offset;
    return TOLVANE_OK;
}

// The compressed inner archive, expanded into memory with the run's string
// table, which its members' streams then carry on from, as in a run of
// tolex. Held to the limits, as a member is.
tolvane_status archive_reader::expand_inner_archive(std::int32_t stored_length) {
    if (!ensure_expander()) return fail(TOLVANE_NO_MEMORY, "Unable to allocate memory");
    // Held in memory, so always capped: by the member limit, else by the default.
    std::uint64_t cap = options_.member_limit != 0 ? options_.member_limit : TOLVANE_DEFAULT_INNER_LIMIT;
    // The smaller limit wins: a member limit of 50 MB with a total of 20 MB caps the inner archive
    // at 20 MB. Its size is not added to total_out_, so the members are counted from there on.
    if (options_.total_limit != 0) cap = std::min(cap, options_.total_limit);
    member_source data(*outer_, stored_length);
    stream_expansion expansion = expander_->expander.expansion();
    expansion.start();
    std::size_t capacity = 0;
    do {
        const std::span<const unsigned char> ready = expansion.expand_some(data);
        // Tested before the buffer grows, so no more than the cap is held, however far the data
        // would expand.
        if (inner_size_ + ready.size() > cap)
            return fail(TOLVANE_LIMIT,
                        "the inner archive would expand past the limit of " + std::to_string(cap) + " bytes");
        // The buffer starts at 65536 bytes or the first piece, if that is larger, and at least
        // doubles from there, but not past the cap. The test above has shown that what is needed
        // lies within the cap, so cutting the growth to it still leaves room.
        if (inner_size_ + ready.size() > capacity) {
            // realloc moves a large block by remapping its pages, so growing
            // never holds two copies at once.
            const std::size_t grown = static_cast<std::size_t>(std::min<std::uint64_t>(
                std::max<std::size_t>({capacity * 2, inner_size_ + ready.size(), std::size_t{1} << 16}), cap));
            auto* bigger = static_cast<unsigned char*>(std::realloc(inner_bytes_.get(), grown));
            // A failed realloc leaves the old block valid and owned by inner_bytes_, so it is
            // still freed in the usual way.
            if (!bigger) return fail(TOLVANE_NO_MEMORY, "no memory for the inner archive");
            (void)inner_bytes_.release();
            // The old pointer was released first because realloc has already disposed of that
            // block; reset() on its own would free it a second time.
            inner_bytes_.reset(bigger);
            capacity = grown;
        }
        // An empty piece may come with a null pointer, which memcpy must not be given even for 0
        // bytes.
        if (!ready.empty()) std::memcpy(inner_bytes_.get() + inner_size_, ready.data(), ready.size());
        inner_size_ += ready.size();
    } while (!expansion.done());
    // Asked before the expander's status, since to the expander a failed read may look like codes
    // that end too soon.
    if (outer_->failed()) return stream_failure();
    if (expansion.status() != expand_status::ok) {
        // Stored bytes still owed by a source read forward mean that the source ended, not that
        // the codes are wrong. With a known length, open_inner_archive() has already ruled this
        // out.
        if (data.remaining() > 0 && origin_->size() < 0)
            return fail(TOLVANE_DAMAGED, "the archive is damaged: it ends inside its inner archive");
        return fail(TOLVANE_BAD_DATA, expand_words(expansion.status()));
    }
    // The whole member must be there, as staging it would have needed.
    unsigned char discard[4096];
    // Codes may end before the stored length does. The remainder is read and thrown away, a read
    // of 0 bytes showing that the source ended first.
    while (data.remaining() > 0)
        if (data.read(discard, sizeof discard) == 0) {
            if (outer_->failed()) return stream_failure();
            return fail(TOLVANE_DAMAGED, "the archive is damaged: it ends inside its inner archive");
        }
    return TOLVANE_OK;
}

bool archive_reader::read_source(std::int64_t offset, std::size_t size, std::vector<unsigned char>& out,
                                 bool& io_failed) {
    // True means all size bytes came. A short read gives false with out cut to what came; a failed
    // one also sets io_failed, which callers must have set to false. A negative offset counts as a
    // place with nothing there.
    out.resize(size);
    const std::int64_t got = offset < 0 ? 0 : origin_->read_at(offset, out.data(), size);
    if (got < 0) {
        io_failed = true;
        out.clear();
        return false;
    }
    out.resize(static_cast<std::size_t>(got));
    return out.size() == size;
}

// Runs over the entries with a stream of its own, so archive_ stays at the first entry for next().
// Just the headers matter here; the members' data is skipped.
tolvane_status archive_reader::walk_ahead() {
    // The stream is bounded for a stored inner archive alone, which lies inside the source: with
    // its data at 60 and a length of 500 the bound is 500. A plain archive and an expanded inner
    // one run to the end of their origin.
    origin_stream walk(*walk_origin_, walk_start_, walk_size_ >= 0 && walk_origin_ == origin_.get() && walk_start_ > 0
                                                       ? walk_size_
                                                       : -1);
    walk.seek(archive_->tell());
    std::uint32_t count = 0;
    std::int64_t last_end = walk.tell();
    entry_header entry;
    // A damaged entry ends the count without an error here; next() reports it when it gets there,
    // after the whole entries before it.
    while (count < std::numeric_limits<std::uint32_t>::max() &&
           next_entry(walk, plan_.limit, entry) == walk_step::entry) {
        ++count;
        // Worked out from the header before the skip, so it holds the stated end even where the
        // data runs past the source.
        last_end = walk.tell() + entry.stored_length;
        skip_member_data(walk, entry);
    }
    if (walk.failed()) return fail(TOLVANE_IO, std::string("cannot read the archive: ") + std::strerror(walk.error()));
    last_entry_end_ = last_end;
    return find_trailer(count);
}

// Tries the full form, then the one with contents alone, each at the exact size that this number
// of entries gives. True means that a trailer is there, which may still be one that does not fit;
// trailer_damage_ is then set and no checksums are taken.
bool archive_reader::take_trailer_at_limit(std::span<const unsigned char> bytes, std::uint32_t entries) {
    for (const trailer_form form : {trailer_form::full, trailer_form::contents}) {
        const std::uint64_t size = trailer_size(form, entries);
        if (bytes.size() < size) continue;
        std::optional<integrity_trailer> found = decode_trailer(bytes.first(static_cast<std::size_t>(size)));
        if (!found || found->form != form) continue;
        trailer_kind_ = form == trailer_form::full ? TOLVANE_TRAILER_FULL : TOLVANE_TRAILER_CONTENTS;
        // A full trailer also records the archive's length. If it says 900 and the header's end
        // offset is 1000, the trailer belongs to another state of the archive, and its checksums
        // are left unused.
        if (form == trailer_form::full && found->archive_length != plan_.info.end_offset) {
            trailer_damage_ = trailer_misfit("it records an archive of " + std::to_string(found->archive_length) +
                                             " bytes, the archive header an end offset of " +
                                             std::to_string(plan_.info.end_offset));
            return true;
        }
        checksums_ = std::move(found->contents);
        header_checksums_ = std::move(found->headers);
        plan_.info.has_checksums = 1;
        plan_.info.checksum_count = entries;
        return true;
    }
    return false;
}

// Where the archive ends before any trailer: the larger of its reading limit
// and the end of what it holds (the inner archive, or the last entry).
std::int64_t archive_reader::end_before_trailer() const {
    const tolvane_archive_info& info = plan_.info;
    const std::int64_t limit = info.offset + info.end_offset;
    // The inner archive normally reaches past the outer limit: with an end offset of 40, inner
    // data at 60 and 500 bytes of it, the end is 560. A negative length counts as 0.
    if (info.format == TOLVANE_CONCATENATED)
        return std::max<std::int64_t>(limit, info.inner_offset + std::max<std::int32_t>(info.inner_stored_length, 0));
    // An entry can run over the limit: a limit of 1000 and a last entry ending at 1040 give 1040.
    return std::max(limit, last_entry_end_);
}

// The archive's trailer, by this rule: (1) the trailer-sized bytes at the
// reading limit, for as many entries as the walk finds, with a whole marker
// and own CRC-32 are the archive's trailer; (2) failing that, the trailer
// that ends the source is the archive's when it begins at the reading limit
// or (the full form) records a length that places its archive at this one's
// base, and then does not fit it; (3) otherwise there is none.
tolvane_status archive_reader::find_trailer(std::uint32_t entries) {
    // Means that the trailer has been looked for, not that there is one. It is set first, so that
    // trailer() can answer even if the search below fails.
    trailer_known_ = true;
    const tolvane_archive_info& info = plan_.info;
    const std::int64_t limit = info.offset + info.end_offset;
    const std::int64_t end = end_before_trailer();
    // Set before the search, so that the end is known when no trailer is found or a read fails.
    archive_end_ = end;
    const auto io_failure = [&] {
        return fail(TOLVANE_IO, std::string("cannot read the archive's integrity trailer: ") + std::strerror(origin_->error()));
    };

    bool io_failed = false;
    std::vector<unsigned char> bytes;
    // A negative end offset would put the limit before the archive's own start, so rule 1 is then
    // left out.
    if (limit >= info.offset) {
        // No more than the source holds there.
        const std::uint64_t there = static_cast<std::uint64_t>(std::max<std::int64_t>(origin_->size() - limit, 0));
        // One read serves both forms, as take_trailer_at_limit() cuts what each needs from the
        // front of it.
        read_source(limit, static_cast<std::size_t>(std::min(trailer_size(trailer_form::full, entries), there)), bytes,
                    io_failed);
        if (io_failed) return io_failure();
        if (take_trailer_at_limit(bytes, entries)) {
            // The trailer is part of the archive: with a limit of 1000 and a trailer of 76 bytes
            // the end is 1076, unless the last entry reaches further still.
            archive_end_ = std::max<std::int64_t>(
                end, limit + static_cast<std::int64_t>(trailer_size(
                                 trailer_kind_ == TOLVANE_TRAILER_FULL ? trailer_form::full : trailer_form::contents, entries)));
            return TOLVANE_OK;
        }
    }

    const std::int64_t size = origin_->size();
    if (size < static_cast<std::int64_t>(trailer_tail_size)) return TOLVANE_OK;
    // The last bytes have a fixed size and tell the form and the number of entries, from which the
    // whole size and so the start follow.
    read_source(size - static_cast<std::int64_t>(trailer_tail_size), trailer_tail_size, bytes, io_failed);
    if (io_failed) return io_failure();
    if (bytes.size() != trailer_tail_size) return TOLVANE_OK;
    const std::optional<trailer_tail> tail = decode_trailer_tail(std::span<const unsigned char, trailer_tail_size>(bytes.data(), trailer_tail_size));
    // A tail that claims more bytes than the source holds is no trailer. This also keeps start
    // from going negative.
    if (!tail || tail->size() > static_cast<std::uint64_t>(size)) return TOLVANE_OK;
    const std::int64_t start = size - static_cast<std::int64_t>(tail->size());
    // Its own CRC-32, in pieces: the trailer may be large.
    std::uint32_t crc = 0;
    std::int32_t recorded_length = 0;
    const std::uint64_t covered = trailer_covered_size(*tail);
    constexpr std::size_t piece = 64 * 1024;
    // With 150000 bytes covered, the pieces are 65536, 65536 and 18928.
    for (std::uint64_t done = 0; done < covered;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, covered - done));
        if (!read_source(start + static_cast<std::int64_t>(done), n, bytes, io_failed)) {
            if (io_failed) return io_failure();
            return TOLVANE_OK;
        }
        crc = crc32::update(crc, bytes.data(), n);
        const std::uint64_t field = trailer_length_field(*tail);
        // The field's offset counts from the trailer's start, so done is taken off to find it
        // within the piece that holds it.
        if (tail->form == trailer_form::full && field >= done && field + sizeof(std::int32_t) <= done + n)
            recorded_length = get_int32(bytes.data() + (field - done));
        done += n;
    }
    // Bytes that merely resemble a trailer fail here and are ignored, not reported as damage.
    if (crc != tail->own_crc) return TOLVANE_OK;
    // A trailer that begins at the limit was not accepted under rule 1, so its entry count is
    // given as the reason. Otherwise the recorded length must lead back to this archive's base:
    // starting at 1200 and recording 1200, it belongs to an archive at 0. Any other trailer is not
    // this archive's.
    std::string why;
    if (start == limit)
        why = "it covers " + std::to_string(tail->entries) + " members, the walk finds " + std::to_string(entries);
    else if (tail->form == trailer_form::full && start - recorded_length == info.offset)
        why = "it records an archive of " + std::to_string(recorded_length) +
              " bytes, the archive header an end offset of " + std::to_string(info.end_offset);
    else
        return TOLVANE_OK;
    // The kind is reported though the trailer does not fit; has_checksums stays unset, so no
    // member is checked against it.
    trailer_kind_ = tail->form == trailer_form::full ? TOLVANE_TRAILER_FULL : TOLVANE_TRAILER_CONTENTS;
    trailer_damage_ = trailer_misfit(why);
    archive_end_ = std::max(end, size);
    return TOLVANE_OK;
}

// Read forward, the trailer can only be at the reading limit (rule 1), and
// the members already delivered are checked against it now.
tolvane_status archive_reader::check_trailer_late() {
    trailer_known_ = true;
    const tolvane_archive_info& info = plan_.info;
    const std::int64_t limit = info.offset + info.end_offset;
    const std::int64_t end = end_before_trailer();
    archive_end_ = end;
    // entries_ counts what next() has given out, which at the end of the walk is the number the
    // trailer must cover.
    const auto entries = static_cast<std::uint32_t>(entries_);
    // Past the limit already (an entry ran over it): a source read forward cannot go back.
    if (limit < info.offset || (info.format != TOLVANE_CONCATENATED && outer_->tell() > limit)) return TOLVANE_OK;
    const std::size_t want = static_cast<std::size_t>(trailer_size(trailer_form::full, entries));
    std::vector<unsigned char> bytes(want);
    outer_->seek(limit);
    // The read comes back short where the source ends sooner; the buffer is cut to what came, and
    // a form that no longer fits in it is passed over.
    bytes.resize(outer_->read(bytes.data(), want));
    if (outer_->failed())
        return fail(TOLVANE_IO, std::string("cannot read the archive's integrity trailer: ") + std::strerror(outer_->error()));
    if (!take_trailer_at_limit(bytes, entries)) return TOLVANE_OK;
    archive_end_ = std::max<std::int64_t>(
        end, limit + static_cast<std::int64_t>(trailer_size(
                         trailer_kind_ == TOLVANE_TRAILER_FULL ? trailer_form::full : trailer_form::contents, entries)));
    // A trailer that does not fit sets trailer_damage_ but no checksums, so there is nothing to
    // compare.
    if (!plan_.info.has_checksums) return TOLVANE_OK;
    std::vector<std::uint64_t> bad;
    // delivered_ holds the members that were read to their end; the contents of one that was
    // skipped or left halfway are not checked.
    for (const delivered_member& d : delivered_)
        if (d.index < checksums_.size() && checksums_[d.index] != d.contents_crc) bad.push_back(d.index);
    for (std::size_t i = 0; i < delivered_headers_.size() && i < header_checksums_.size(); ++i)
        if (delivered_headers_[i] != header_checksums_[i]) bad.push_back(i);
    // An entry can differ in both contents and header and so be listed twice: 3, 5, 3 becomes 3,
    // 5. Sorting is needed for unique() and puts the first bad entry in front.
    std::sort(bad.begin(), bad.end());
    bad.erase(std::unique(bad.begin(), bad.end()), bad.end());
    late_mismatches_ = std::move(bad);
    return TOLVANE_OK;
}

tolvane_status archive_reader::end_of_walk() {
    walk_over_ = true;
    // With a source of known length the trailer was found during preparation, and each member was
    // checked as it was read.
    if (!trailer_known_) {
        const tolvane_status checked = check_trailer_late();
        if (checked != TOLVANE_OK) {
            walk_status_ = checked;
            walk_words_ = error_;
            return checked;
        }
    }
    if (options_.verify && !late_mismatches_.empty()) {
        const std::uint64_t first = late_mismatches_.front();
        // An entry whose header alone differs may not have been read to its end and so has no name
        // kept. It is then called by its place counted from 1: index 4 gives entry 5.
        std::string name = "entry " + std::to_string(first + 1);
        for (const delivered_member& d : delivered_)
            if (d.index == first) name = d.name;
        walk_status_ = TOLVANE_CHECKSUM;
        walk_words_ = "CRC-32 mismatch: " + name + " differs from the integrity trailer" +
                      (late_mismatches_.size() > 1 ? " (and " + std::to_string(late_mismatches_.size() - 1) + " more)" : "");
        return fail(walk_status_, walk_words_);
    }
    // A trailer that does not fit is reported here, after every entry has been delivered, so it
    // keeps no member from being read.
    if (options_.verify && !trailer_damage_.empty()) {
        walk_status_ = TOLVANE_DAMAGED;
        walk_words_ = trailer_damage_;
        return fail(walk_status_, walk_words_);
    }
    return TOLVANE_END;
}

tolvane_status archive_reader::archive_end(std::uint64_t& end) {
    if (origin_ && origin_->size() >= 0 && archive_) {
        const tolvane_status prepared = prepare_walk();
        // A failed preparation matters here just if it came before the end was worked out; a
        // trailer that could not be read, say, still leaves the end known.
        if (prepared != TOLVANE_OK && archive_end_ < 0) return prepared;
    }
    if (archive_end_ < 0) return fail(TOLVANE_MISUSE, "the archive's end is known once the walk is over");
    end = static_cast<std::uint64_t>(archive_end_);
    return TOLVANE_OK;
}

tolvane_status archive_reader::trailer(tolvane_trailer& kind) {
    if (origin_ && origin_->size() >= 0 && archive_) {
        const tolvane_status prepared = prepare_walk();
        if (prepared != TOLVANE_OK && !trailer_known_) return prepared;
    }
    if (!trailer_known_) return fail(TOLVANE_MISUSE, "the trailer is read after the last entry");
    // Set before the test for damage, so that the caller learns which form was found along with
    // the error.
    kind = trailer_kind_;
    if (!trailer_damage_.empty()) return fail(TOLVANE_DAMAGED, trailer_damage_);
    return TOLVANE_OK;
}

tolvane_status archive_reader::late_mismatch(std::size_t i, std::uint64_t& entry_index) const {
    if (i >= late_mismatches_.size()) return TOLVANE_END;
    entry_index = late_mismatches_[i];
    return TOLVANE_OK;
}

tolvane_status archive_reader::info(tolvane_archive_info& out) {
    // archive_ is null when open() found no archive header. If open() failed after that,
    // prepare_walk() repeats the failure and out still gets what was learned.
    if (!archive_) return fail(walk_status_, walk_words_);
    const tolvane_status prepared = prepare_walk();
    out = plan_.info;
    return prepared;
}

tolvane_status archive_reader::damaged_walk(std::string words) {
    walk_status_ = TOLVANE_DAMAGED;
    walk_words_ = std::move(words);
    return fail(TOLVANE_DAMAGED, walk_words_);
}

tolvane_status archive_reader::next(tolvane_entry& out) {
    // A failure of the walk is final: each further call gives the same status and words.
    if (walk_status_ != TOLVANE_OK) return fail(walk_status_, walk_words_);
    const tolvane_status prepared = prepare_walk();
    if (prepared != TOLVANE_OK) return prepared;

    // What was not read of the member at hand is passed over.
    expansion_.reset();
    ready_size_ = 0;
    // Data left unread, or compressed codes that ended early, leave the stream short of the
    // member's end. The entry header is found by seeking to data_end, which works for a failed
    // member too.
    if (member_.state != member_state::none && archive_->tell() < member_.data_end) archive_->seek(member_.data_end);
    member_ = member_progress{};
    // Comes after member_ was cleared, so that a read after the last entry is answered as misuse
    // and does not touch the old member.
    if (walk_over_) return TOLVANE_END;
    if (archive_->failed()) {
        walk_status_ = TOLVANE_IO;
        walk_words_ = std::string("cannot read the archive: ") + std::strerror(archive_->error());
        return fail(TOLVANE_IO, walk_words_);
    }
    const std::int64_t header_offset = archive_->tell();
    const walk_step step = next_entry(*archive_, plan_.limit, entry_);
    if (step == walk_step::end) return end_of_walk();
    if (step == walk_step::damaged) {
        // A failed read also leaves a header incomplete, so the stream is asked before the archive
        // is called damaged.
        if (archive_->failed()) {
            walk_status_ = TOLVANE_IO;
            walk_words_ = std::string("cannot read the archive: ") + std::strerror(archive_->error());
            return fail(TOLVANE_IO, walk_words_);
        }
        if (entry_.stored_length < 0)
            return damaged_walk("the archive is damaged: an entry holds a negative stored length");
        return damaged_walk("the archive is damaged: it ends inside an entry header");
    }

    // The name lies in entry_, which the next call fills anew; a caller who needs it longer must
    // copy it.
    out.name = reinterpret_cast<const unsigned char*>(entry_.name);
    out.name_length = entry_.name_length;
    out.kind = !is_known_code(entry_.code)            ? TOLVANE_INVALID
               : is_display_member(entry_.code) ? TOLVANE_DISPLAY
                                                : TOLVANE_FILE;
    out.method = is_compressed(entry_.code) ? TOLVANE_LZW : TOLVANE_STORED;
    out.stored_length = entry_.stored_length;
    out.time_stamp = entry_.time_stamp;
    out.header_offset = header_offset;
    out.data_offset = archive_->tell();
    out.code = entry_.code;

    member_.state = member_state::fresh;
    // Taken from the header without a check that the data is there; a source that ends too soon
    // shows when the member is read.
    member_.data_end = out.data_offset + entry_.stored_length;
    // Text mode is for files; the inner archive's name is always written
    // byte for byte.
    member_.text = options_.text && !is_display_member(entry_.code) && entry_.raw_name() != inner_archive_name;
    // Text mode and the member limit are copied here, so a change made halfway through a member
    // takes effect from the next one. The total limit is read afresh by room() and applies at
    // once.
    member_.limit = options_.member_limit;
    // Read forward, the trailer comes after the last entry: what each
    // member gives is kept to be checked then.
    const bool late = options_.verify && !trailer_known_;
    member_.verify = late || (options_.verify && plan_.info.has_checksums);
    // Taken now, because entry_ is overwritten by the next entry before the trailer comes.
    if (late) delivered_headers_.push_back(entry_header_crc(entry_));
    last_entry_end_ = member_.data_end;
    // From here on the entry at hand has index entries_ - 1, which is how its checksums are looked
    // up.
    ++entries_;
    return TOLVANE_OK;
}

// Makes the failure stick to this member: further reads repeat it, and bytes still waiting are
// dropped. next() clears it along with member_, so the walk can go on.
tolvane_status archive_reader::fail_member(tolvane_status status, std::string words) {
    member_.state = member_state::failed;
    member_.failure = status;
    member_.failure_words = std::move(words);
    expansion_.reset();
    ready_size_ = 0;
    return fail(status, member_.failure_words);
}

// Runs on the first read of a member, not in next(), so an entry with an unknown code or a bad
// header checksum can still be listed and passed over.
tolvane_status archive_reader::start_member() {
    if (!is_known_code(entry_.code))
        return fail_member(TOLVANE_DAMAGED, std::string("Invalid file code ") + static_cast<char>(entry_.code));
    const auto index = static_cast<std::size_t>(entries_ - 1);
    if (member_.verify && index < header_checksums_.size()) {
        const std::uint32_t have = entry_header_crc(entry_);
        if (have != header_checksums_[index])
            return fail_member(TOLVANE_CHECKSUM, "CRC-32 mismatch of the entry header: the trailer holds " +
                                                     hex32(header_checksums_[index]) + ", the header gives " + hex32(have));
    }
    if (is_compressed(entry_.code)) {
        // A member the archive cuts short still gives what its codes
        // expand to before the end, then the damage.
        if (!ensure_expander()) return fail_member(TOLVANE_NO_MEMORY, "Unable to allocate memory");
        // Each member gets a new expansion, but from the one expander, so the string table stays
        // the same throughout the run.
        expansion_.emplace(expander_->expander.expansion());
        expansion_->start();
        compressed_ = member_source(*archive_, entry_.stored_length);
    } else if (member_.text || walk_origin_->memory().empty()) {
        if (!scratch_) {
            scratch_.reset(new (std::nothrow) unsigned char[scratch_size]);
            if (!scratch_) return fail_member(TOLVANE_NO_MEMORY, "no memory for the member's bytes");
        }
    }
    member_.state = member_state::reading;
    return TOLVANE_OK;
}

// How many more source bytes may be handed out, a limit of 0 meaning none is set. With 900 of 1000
// used for the member and 4950 of 5000 in all, the answer is the smaller, 50.
std::uint64_t archive_reader::room() const {
    std::uint64_t left = std::numeric_limits<std::uint64_t>::max();
    if (member_.limit != 0) left = member_.limit > member_.position ? member_.limit - member_.position : 0;
    if (options_.total_limit != 0)
        left = std::min(left, options_.total_limit > total_out_ ? options_.total_limit - total_out_ : 0);
    return left;
}

// Called when room() is 0. The member's own limit is named if it is used up, otherwise it must
// have been the total.
tolvane_status archive_reader::limit_reached() {
    if (member_.limit != 0 && member_.position >= member_.limit)
        return fail_member(TOLVANE_LIMIT,
                           "the member would expand past the limit of " + std::to_string(member_.limit) + " bytes");
    return fail_member(TOLVANE_LIMIT, "the members would expand past the limit of " +
                                          std::to_string(options_.total_limit) + " bytes in all");
}

// Copies ready bytes to the caller and returns how many source bytes it took, while got grows by
// the bytes written. In text mode the two differ by the carriage returns; the position, the limits
// and the CRC-32 count source bytes.
std::size_t archive_reader::hand_out(const unsigned char* from, std::size_t available, unsigned char* buffer,
                                     std::size_t size, std::size_t& got) {
    std::size_t taken = 0;
    if (!member_.text) {
        taken = std::min(available, size - got);
        std::memcpy(buffer + got, from, taken);
        got += taken;
    } else {
        // Each line feed becomes CR LF. The three bytes a, LF, b put into a buffer of 2 give a and
        // CR: both a and LF count as taken, and the line feed is owed to the next read.
        while (taken < available && got < size) {
            const auto* const line_feed =
                static_cast<const unsigned char*>(std::memchr(from + taken, '\n', available - taken));
            const std::size_t run = line_feed ? static_cast<std::size_t>(line_feed - (from + taken)) : available - taken;
            const std::size_t n = std::min(run, size - got);
            std::memcpy(buffer + got, from + taken, n);
            got += n;
            taken += n;
            // When the buffer fills before the line feed, that byte is not taken, and the next
            // call begins with it.
            if (n < run || !line_feed || got == size) break;
            buffer[got++] = '\r';
            ++taken;
            if (got == size) {
                member_.owe_line_feed = true;
                break;
            }
            buffer[got++] = '\n';
        }
    }
    if (member_.verify) member_.crc = crc32::update(member_.crc, from, taken);
    member_.position += taken;
    total_out_ += taken;
    return taken;
}

tolvane_status archive_reader::finish_member() {
    // In a forward walk checksums_ is still empty here, so nothing is compared and the result is
    // kept below for check_trailer_late().
    if (member_.verify && entries_ - 1 < static_cast<std::int64_t>(checksums_.size())) {
        const std::uint32_t want = checksums_[static_cast<std::size_t>(entries_ - 1)];
        if (member_.crc != want)
            return fail_member(TOLVANE_CHECKSUM, "CRC-32 mismatch: the trailer holds " + hex32(want) +
                                                     ", the member's bytes give " + hex32(member_.crc));
    }
    if (member_.verify && !trailer_known_)
        delivered_.push_back({static_cast<std::uint64_t>(entries_ - 1), member_.crc, std::string(entry_.raw_name())});
    member_.state = member_state::finished;
    return TOLVANE_OK;
}

tolvane_status archive_reader::read_stored(unsigned char* buffer, std::size_t size, std::size_t& got) {
    const std::span<const unsigned char> memory = walk_origin_->memory();
    bool short_data = false;
    while (got < size) {
        // Waiting bytes go first, because the stream has already moved past them.
        if (ready_size_ > 0) {
            const std::size_t taken = hand_out(ready_, ready_size_, buffer, size, got);
            ready_ += taken;
            ready_size_ -= taken;
            continue;
        }
        const std::int64_t remaining = member_.data_end - archive_->tell();
        // Tested before the room, so a member of exactly 1000 bytes under a limit of 1000 ends
        // normally.
        if (remaining <= 0) break;
        const std::uint64_t left = room();
        // Bytes already in the buffer go back with success; the next call finds no room again and
        // reports the limit.
        if (left == 0) return got > 0 ? TOLVANE_OK : limit_reached();
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, static_cast<std::uint64_t>(remaining)));
        if (!memory.empty()) {
            // In memory: handed out from where it lies.
            const auto at = static_cast<std::uint64_t>(walk_start_ + archive_->tell());
            const std::size_t there = at < memory.size() ? memory.size() - static_cast<std::size_t>(at) : 0;
            want = std::min(want, there);
            if (want == 0) {
                short_data = true;
                break;
            }
            ready_ = memory.data() + at;
            ready_size_ = want;
            archive_->skip(static_cast<std::int64_t>(want));
        } else if (!member_.text) {
            // Straight into the caller's buffer.
            want = std::min(want, size - got);
            const std::size_t n = archive_->read(buffer + got, want);
            // This path does not go through hand_out(), so the checksum and both counts are kept
            // up here.
            if (member_.verify) member_.crc = crc32::update(member_.crc, buffer + got, n);
            member_.position += n;
            total_out_ += n;
            got += n;
            if (n < want) {
                short_data = true;
                break;
            }
        } else {
            const std::size_t n = archive_->read(scratch_.get(), std::min(want, scratch_size));
            if (n == 0) {
                short_data = true;
                break;
            }
            ready_ = scratch_.get();
            ready_size_ = n;
        }
    }
    if (short_data) {
        // What came is good; the rest is not there.
        if (archive_->failed())
            return fail_member(TOLVANE_IO, std::string("cannot read the archive: ") + std::strerror(archive_->error()));
        return fail_member(TOLVANE_DAMAGED, "the archive is damaged: it ends inside a member's data");
    }
    // The member's end is told by a call that delivers nothing, and the checksum is compared then.
    // A caller who stops at the last byte without that further read does not get the check.
    if (got > 0) return TOLVANE_OK;
    return finish_member();
}

tolvane_status archive_reader::read_compressed(unsigned char* buffer, std::size_t size, std::size_t& got) {
    while (got < size) {
        if (ready_size_ > 0) {
            const std::uint64_t left = room();
            if (left == 0) return got > 0 ? TOLVANE_OK : limit_reached();
            // Cut to the room left, so hand_out() cannot pass a limit.
            const std::size_t available = static_cast<std::size_t>(std::min<std::uint64_t>(left, ready_size_));
            const std::size_t taken = hand_out(ready_, available, buffer, size, got);
            ready_ += taken;
            ready_size_ -= taken;
            continue;
        }
        if (expansion_->done()) break;
        // The new piece replaces the last one, so it is fetched only once all of that has been
        // handed out.
        const std::span<const unsigned char> ready = expansion_->expand_some(compressed_);
        ready_ = ready.data();
        ready_size_ = ready.size();
    }
    if (got > 0 || member_.owe_line_feed) return TOLVANE_OK;
    return end_compressed();
}

// A compressed member whose expansion has handed out its last byte.
tolvane_status archive_reader::end_compressed() {
    if (archive_->failed()) return fail_member(TOLVANE_IO, std::string("cannot read the archive: ") + std::strerror(archive_->error()));
    const expand_status status = expansion_->status();
    // With a known size, a member ending at 5200 in a walk of 5000 bytes is cut short, whatever
    // its codes gave.
    const bool cut_short = walk_size_ >= 0 && member_.data_end > walk_size_;
    if (status != expand_status::ok) {
        // The expander stopped for want of bytes, not because of a wrong code, if part of the
        // member is still owed and the source ended or may have ended.
        if (compressed_.remaining() > 0 && (walk_size_ < 0 || cut_short))
            return fail_member(TOLVANE_DAMAGED, "the archive is damaged: it ends inside a member's data");
        return fail_member(TOLVANE_BAD_DATA, expand_words(status));
    }
    // Applies even if the codes ended properly within the bytes that are there.
    if (cut_short) return fail_member(TOLVANE_DAMAGED, "the archive is damaged: it ends inside a member's data");
    if (walk_size_ < 0 && compressed_.remaining() > 0) {
        // A source of unknown length: the rest of the member must be there,
        // as staging it would have needed.
        unsigned char discard[4096];
        while (compressed_.remaining() > 0)
            if (compressed_.read(discard, sizeof discard) == 0) {
                if (archive_->failed())
                    return fail_member(TOLVANE_IO,
                                       std::string("cannot read the archive: ") + std::strerror(archive_->error()));
                return fail_member(TOLVANE_DAMAGED, "the archive is damaged: it ends inside a member's data");
            }
    }
    return finish_member();
}

// Shared state check for read_block(). A finished member gives TOLVANE_END, which read_block()
// turns into success with an empty block.
tolvane_status archive_reader::begin_read() {
    switch (member_.state) {
    case member_state::none: return fail(TOLVANE_MISUSE, "no entry to read: tolvane_next gives one");
    case member_state::failed: return fail(member_.failure, member_.failure_words);
    case member_state::finished: return TOLVANE_END;
    case member_state::fresh: return start_member();
    case member_state::reading: break;
    }
    return TOLVANE_OK;
}

tolvane_status archive_reader::read_block(const unsigned char*& block, std::size_t& size) {
    block = nullptr;
    size = 0;
    const tolvane_status begun = begin_read();
    if (begun != TOLVANE_OK) return begun == TOLVANE_END ? TOLVANE_OK : begun;
    const bool compressed = is_compressed(entry_.code);
    if (member_.text) {
        // Bytes that must be copied anyway go through a block of the reader's.
        if (!block_) {
            block_.reset(new (std::nothrow) unsigned char[scratch_size]);
            if (!block_) return fail_member(TOLVANE_NO_MEMORY, "no memory for the member's bytes");
        }
        const tolvane_status status = read(block_.get(), scratch_size, size);
        block = block_.get();
        return status;
    }
    // Straight from where the bytes lie: the expansion's window, the
    // archive stream's.
    const std::uint64_t left = room();
    if (compressed) {
        // A step of the expansion may give no bytes, so it is repeated until there are some or the
        // codes have ended.
        while (ready_size_ == 0 && !expansion_->done()) {
            const std::span<const unsigned char> ready = expansion_->expand_some(compressed_);
            ready_ = ready.data();
            ready_size_ = ready.size();
        }
        // The end comes before the limit here too, so a member that just fills its limit is not
        // refused.
        if (ready_size_ == 0) return end_compressed();
        if (left == 0) return limit_reached();
        size = static_cast<std::size_t>(std::min<std::uint64_t>(left, ready_size_));
        block = ready_;
        ready_ += size;
        ready_size_ -= size;
    } else {
        const std::int64_t remaining = member_.data_end - archive_->tell();
        if (remaining <= 0) return finish_member();
        if (left == 0) return limit_reached();
        // The block is lent from the stream's own bytes, so the caller must be done with it before
        // calling the reader again.
        const std::span<const unsigned char> there = archive_->peek();
        if (there.empty()) {
            if (archive_->failed())
                return fail_member(TOLVANE_IO, std::string("cannot read the archive: ") + std::strerror(archive_->error()));
            return fail_member(TOLVANE_DAMAGED, "the archive is damaged: it ends inside a member's data");
        }
        size = static_cast<std::size_t>(
            std::min({left, static_cast<std::uint64_t>(remaining), static_cast<std::uint64_t>(there.size())}));
        block = there.data();
        archive_->advance(size);
    }
    // Nothing was copied through hand_out(), so its checksum and counts are brought up to date
    // here.
    if (member_.verify) member_.crc = crc32::update(member_.crc, block, size);
    member_.position += size;
    total_out_ += size;
    return TOLVANE_OK;
}

tolvane_status archive_reader::read(unsigned char* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    switch (member_.state) {
    case member_state::none: return fail(TOLVANE_MISUSE, "no entry to read: tolvane_next gives one");
    case member_state::failed: return fail(member_.failure, member_.failure_words);
    // Success with a count of 0 is how the end of a member looks, on this and every further read.
    case member_state::finished: return TOLVANE_OK;
    case member_state::fresh: {
        const tolvane_status started = start_member();
        if (started != TOLVANE_OK) return started;
        break;
    }
    case member_state::reading: break;
    }
    // Refused because a count of 0 would look like the member's end. It also makes sure that the
    // owed line feed below has a place to go.
    if (size == 0) return fail(TOLVANE_MISUSE, "a read of 0 bytes");
    // The second half of a CR LF split over two buffers. hand_out() has already counted that line
    // feed, so the position and checksum stay as they are.
    if (member_.owe_line_feed) {
        buffer[got++] = '\n';
        member_.owe_line_feed = false;
    }
    return is_compressed(entry_.code) ? read_compressed(buffer, size, got) : read_stored(buffer, size, got);
}

tolvane_status archive_reader::entry_checksum(std::uint32_t& crc) const {
    if (member_.state == member_state::none) return TOLVANE_MISUSE;
    const auto index = static_cast<std::size_t>(entries_ - 1);
    // TOLVANE_END means that no checksum is at hand: there is no fitting trailer, or the source is
    // read forward and the walk has not reached it yet.
    if (!plan_.info.has_checksums || index >= checksums_.size()) return TOLVANE_END;
    crc = checksums_[index];
    return TOLVANE_OK;
}

}  // namespace tol::library
