#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <optional>
#include <string>
#include <vector>

#include "expand/lzw_expander.h"
#include "format/archive.h"
#include "libtolvane/source.h"
#include "libtolvane/tolvane.h"

namespace tol::library {

// What a reader walks and how far, once it has found the archive.
struct walk_plan {
    tolvane_archive_info info{};
    std::int32_t limit = 0;  // the reading limit, in the walked stream's positions
};

// One reader: the archive it found, the entry at hand and the member's
// bytes as they are handed out. Every failure is a status, with its words
// in error().
class archive_reader {
public:
    explicit archive_reader(std::unique_ptr<byte_origin> origin) : origin_(std::move(origin)) {}

    tolvane_status open(std::int64_t offset);
    tolvane_status info(tolvane_archive_info& out);
    tolvane_status next(tolvane_entry& out);
    tolvane_status read(unsigned char* buffer, std::size_t size, std::size_t& got);
    tolvane_status read_block(const unsigned char*& block, std::size_t& size);
    tolvane_status entry_checksum(std::uint32_t& crc) const;
    tolvane_status archive_end(std::uint64_t& end);
    tolvane_status trailer(tolvane_trailer& kind);
    tolvane_status late_mismatch(std::size_t i, std::uint64_t& entry_index) const;

    void set_text_mode(bool on) { options_.text = on; }
    void set_limits(std::uint64_t member_bytes, std::uint64_t total_bytes) {
        options_.member_limit = member_bytes;
        options_.total_limit = total_bytes;
    }
    void set_verify(bool on) { options_.verify = on; }
    std::uint64_t member_position() const { return member_.position; }
    const std::string& error() const { return error_; }

    // Records a failure and returns its status.
    tolvane_status fail(tolvane_status status, std::string words);
    // The same for a reader that cannot walk at all: every later call says so.
    tolvane_status reject(tolvane_status status, std::string words);

private:
    struct read_options {
        bool text = false;
        bool verify = false;
        std::uint64_t member_limit = 0;
        std::uint64_t total_limit = 0;
    };

    // How far the member at hand has come.
    enum class member_state {
        none,      // no entry yet, or the walk is over
        fresh,     // nothing read yet
        reading,
        finished,  // its end was handed out
        failed,    // gives nothing more; `member_.failure` says why
    };

    struct member_progress {
        member_state state = member_state::none;
        std::int64_t data_end = 0;       // in the walked stream
        std::uint64_t position = 0;      // binary bytes handed out
        std::uint32_t crc = 0;
        bool text = false;               // line feeds go out as CR LF
        bool owe_line_feed = false;      // a CR went out, its LF is still due
        bool verify = false;
        std::uint64_t limit = 0;         // 0: none
        tolvane_status failure = TOLVANE_OK;
        std::string failure_words;
    };

    tolvane_status find_archive(std::int64_t offset, std::int64_t& base, archive_header& header,
                                tolvane_format& format);
    tolvane_status prepare_walk();
    tolvane_status open_inner_archive();
    tolvane_status expand_inner_archive(std::int32_t stored_length);
    // The walk ahead over every entry, for a source of known length: how
    // many there are and where the last ends; then the trailer.
    tolvane_status walk_ahead();
    // Where the archive ends before any trailer.
    std::int64_t end_before_trailer() const;
    // The integrity trailer of an archive whose walk gives `entries`.
    tolvane_status find_trailer(std::uint32_t entries);
    // Takes the trailer in `bytes` at the reading limit when it is whole and covers `entries`.
    bool take_trailer_at_limit(std::span<const unsigned char> bytes, std::uint32_t entries);
    // A forward-only source: the trailer after the last entry, and the
    // members delivered before it checked against it.
    tolvane_status check_trailer_late();
    // Where the source's bytes at `offset` are read whole into `out`; false
    // when fewer are there; TOLVANE_IO status through `io_failed`.
    bool read_source(std::int64_t offset, std::size_t size, std::vector<unsigned char>& out, bool& io_failed);
    tolvane_status end_of_walk();
    bool ensure_expander();

    tolvane_status start_member();
    tolvane_status fail_member(tolvane_status status, std::string words);
    tolvane_status finish_member();
    tolvane_status read_stored(unsigned char* buffer, std::size_t size, std::size_t& got);
    tolvane_status read_compressed(unsigned char* buffer, std::size_t size, std::size_t& got);
    tolvane_status end_compressed();
    // The member ready to give bytes: OK, its failure, or TOLVANE_END once
    // it is over.
    tolvane_status begin_read();
    // How many binary bytes may still be handed out; false when the limit
    // is reached with `wanted` bytes waiting.
    std::uint64_t room() const;
    tolvane_status limit_reached();
    // Hands binary bytes to the caller, as text when the member is; returns
    // how many of `from` it took.
    std::size_t hand_out(const unsigned char* from, std::size_t available, unsigned char* buffer, std::size_t size,
                         std::size_t& got);
    tolvane_status damaged_walk(std::string words);
    tolvane_status stream_failure();

    std::unique_ptr<byte_origin> origin_;
    std::unique_ptr<origin_stream> outer_;
    // A compressed inner archive, expanded.
    struct free_deleter {
        void operator()(unsigned char* p) const { std::free(p); }
    };
    std::unique_ptr<unsigned char, free_deleter> inner_bytes_;
    std::size_t inner_size_ = 0;
    std::unique_ptr<byte_origin> inner_origin_;
    std::unique_ptr<origin_stream> inner_;
    origin_stream* archive_ = nullptr;  // the stream the walk reads

    walk_plan plan_;
    bool prepared_ = false;
    tolvane_status prepare_status_ = TOLVANE_OK;
    std::string prepare_words_;
    // The walked archive as a stretch of an origin: the source itself, or
    // the expanded inner archive; its length, -1 when unknown.
    byte_origin* walk_origin_ = nullptr;
    std::int64_t walk_start_ = 0;
    std::int64_t walk_size_ = -1;
    archive_header outer_header_;
    std::vector<std::uint32_t> checksums_;         // each member's contents
    std::vector<std::uint32_t> header_checksums_;  // each entry header (the full form)
    tolvane_trailer trailer_kind_ = TOLVANE_TRAILER_NONE;
    std::string trailer_damage_;  // why a trailer of this archive does not fit it
    bool trailer_known_ = false;  // the trailer has been looked for
    std::int64_t archive_end_ = -1;  // in the source, once known
    std::int64_t last_entry_end_ = 0;  // in the walked stream
    // A forward-only source checked late: what each member read to its end gave.
    struct delivered_member {
        std::uint64_t index;
        std::uint32_t contents_crc;
        std::string name;
    };
    std::vector<delivered_member> delivered_;
    std::vector<std::uint32_t> delivered_headers_;  // every entry header's CRC-32
    std::vector<std::uint64_t> late_mismatches_;

    read_options options_;
    std::string error_;

    // The walk.
    tolvane_status walk_status_ = TOLVANE_OK;  // once not OK, next gives it again
    std::string walk_words_;
    bool walk_over_ = false;
    std::int64_t entries_ = 0;       // entries handed out
    std::uint64_t total_out_ = 0;    // bytes of every member handed out
    entry_header entry_;
    member_progress member_;

    // Expansion, with one string table for the run, as tolex keeps it.
    // On a page of its own: its code reader's block, which the expander
    // fills from the archive stream's window, begins the page.
    struct alignas(4096) page_aligned_expander {
        lzw_expander expander;
    };
    std::unique_ptr<page_aligned_expander> expander_;
    std::optional<stream_expansion> expansion_;
    member_source compressed_;
    const unsigned char* ready_ = nullptr;  // expanded bytes not yet handed out
    std::size_t ready_size_ = 0;
    std::unique_ptr<unsigned char[]> scratch_;  // stored bytes on their way to text
    std::unique_ptr<unsigned char[]> block_;    // what tolvane_read_block hands out when it must copy
};

}  // namespace tol::library
