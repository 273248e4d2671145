#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format/integrity_trailer.h"
#include "pack/chunked_encoder.h"
#include "pack/crc32.h"
#include "pack/lzw_encoder.h"

namespace tol::pack {

// The largest stored length and end offset: both are signed 32-bit.
constexpr std::int64_t largest_offset = 0x7FFFFFFF;

// A buffered writer over a descriptor open for writing that can drop what it
// wrote past a position (a member that is stored after all) and rewrite a
// few bytes in place (lengths known only at the end). Errors are fatal_error
// with a message that names `name`.
class archive_output final : public byte_output {
public:
    archive_output(int fd, std::string name);
    archive_output(const archive_output&) = delete;
    archive_output& operator=(const archive_output&) = delete;

    void write(const unsigned char* data, std::size_t size) override;
    std::int64_t position() const { return flushed_ + static_cast<std::int64_t>(buffered_); }
    void truncate_to(std::int64_t position);
    void patch(std::int64_t position, const unsigned char* data, std::size_t size);
    void flush();

private:
    // Writes all of it to the file, past the buffer.
    void write_through(const unsigned char* data, std::size_t size);
    [[noreturn]] void fail() const;

    int fd_;
    std::string name_;
    std::int64_t flushed_ = 0;  // bytes in the file, all before the buffer
    std::size_t buffered_ = 0;
    std::vector<unsigned char> buffer_;
};

struct member_input {
    std::string name;             // the member name, already checked
    std::string path;             // where to read the contents, for messages too
    std::int32_t time_stamp = 0;
    bool display = false;
};

struct packing_options {
    bool store_only = false;
    clear_setting clear;
    // The most threads that may code one member (the adaptive policy only);
    // 1 codes everything in the caller's thread. The archive is the same
    // for any number.
    unsigned threads = 1;
    // Told how many bytes of the current member have been read, at least
    // every few megabytes; may be empty.
    std::function<void(std::uint64_t done)> progress;
};

struct member_report {
    std::string name;
    std::uint64_t size = 0;         // the contents
    std::uint64_t stored_size = 0;  // the member data
    bool compressed = false;
    std::uint32_t crc = 0;         // CRC-32 of the contents as packed
    std::uint32_t header_crc = 0;  // CRC-32 of the entry header as written
};

// Writes one archive into `out` from its current position on, which becomes
// the archive base: every offset in the archive counts from there, so a stub
// may come before it.
class archive_builder {
public:
    archive_builder(archive_output& out, bool concatenated);
    archive_builder(const archive_builder&) = delete;
    archive_builder& operator=(const archive_builder&) = delete;

    // Adds a member read from `fd` to its end; `expected_size` is the size
    // the file had when it was checked. The member is compressed unless that
    // would not make it smaller or the options say to store everything.
    member_report add(const member_input& input, int fd, std::uint64_t expected_size, const packing_options& options);
    // Writes the end offset into the header.
    void finish();
    // The integrity trailer of the members added so far (their contents and
    // entry headers), for an archive of the given end offset.
    integrity_trailer trailer(std::int32_t archive_length) const;
    // The end offset, once finished.
    std::int32_t end_offset() const { return end_offset_; }

private:
    // Codes the member into `out_`; the size coded when the member is
    // compressed, nothing when it is to be stored.
    template <class Encoder>
    std::optional<std::uint64_t> compress(Encoder& encoder, const member_input& input, int fd,
                                          std::uint64_t expected_size, const packing_options& options);
    void copy_stored(const member_input& input, int fd, std::int64_t data_start, const packing_options& options);
    std::int64_t offset_of(std::int64_t position) const { return position - base_; }

    archive_output& out_;
    std::int64_t base_;
    std::int32_t end_offset_ = 0;
    std::vector<std::uint32_t> contents_crcs_, header_crcs_;
    std::vector<unsigned char> read_buffer_;
    crc32 crc_;
    // Made when first needed and kept for the members after: each holds a
    // table of 2 MiB.
    std::unique_ptr<lzw_encoder> encoder_;
    std::unique_ptr<chunked_encoder> chunked_encoder_;
};

// Writes the integrity trailer after the archive's last byte
// (doc/integrity-trailer.md).
void write_integrity_trailer(archive_output& out, const integrity_trailer& trailer);

}  // namespace tol::pack
