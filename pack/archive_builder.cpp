/*
 * Writes an archive front to back into one descriptor and goes back to fill in the values known
 * only later. Bytes pass through a buffer that can also drop its tail or rewrite a few bytes in
 * place, on both sides of the line between buffered and written. Each member is tried compressed
 * and, if that does not make it smaller, read again from the start and stored as it is. The end
 * offset is taken from the output position, so members come first, then finish(), and the trailer
 * last.
 */
#include "pack/archive_builder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "format/archive.h"
#include "format/integrity_trailer.h"
#include "platform/fatal_error.h"

namespace tol::pack {
namespace {

constexpr std::size_t output_buffer_size = 1 << 16;
// Twice the output buffer, so a full read of a stored member (131072 bytes against 65536) goes
// straight to the file without a copy through that buffer.
constexpr std::size_t read_size = 1 << 17;
// How often, in bytes read, the progress callback hears of a member.
constexpr std::uint64_t progress_step = 1 << 20;

std::string system_reason() { return std::strerror(errno); }

// Reads up to `size` bytes; 0 at the end of the file.
std::size_t read_some(int fd, unsigned char* data, std::size_t size, const std::string& path) {
    for (;;) {
        const ssize_t got = ::read(fd, data, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) throw fatal_error("tolpack: cannot read " + path + ": " + system_reason() + "\n");
    }
}

// The number in the message is largest_offset written out; the two must change together.
[[noreturn]] void too_large(const std::string& path) {
    throw fatal_error("tolpack: " + path + ": larger than 2147483647 bytes\n");
}

}  // namespace

// Positions count from 0 here but are used as absolute file offsets by patch() and truncate_to(),
// so the descriptor has to start at offset 0 of its file. There is no flush on destruction: bytes
// still buffered are lost unless flush() is called.
archive_output::archive_output(int fd, std::string name) : fd_(fd), name_(std::move(name)), buffer_(output_buffer_size) {}

void archive_output::fail() const { throw fatal_error("tolpack: cannot write " + name_ + ": " + system_reason() + "\n"); }

void archive_output::write_through(const unsigned char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd_, data + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A write of 0 bytes sets no errno, so one is supplied for the message of fail().
            if (put == 0) errno = ENOSPC;
            fail();
        }
        done += static_cast<std::size_t>(put);
    }
    flushed_ += static_cast<std::int64_t>(size);
}

void archive_output::flush() {
    write_through(buffer_.data(), buffered_);
    buffered_ = 0;
}

// Keeps the bytes in order by emptying the buffer before anything that does not fit. With 60000 of
// 65536 bytes in use, 5536 more still fit, while 6000 cause a flush first.
void archive_output::write(const unsigned char* data, std::size_t size) {
    if (size == 0) return;
    if (size >= buffer_.size()) {
        flush();
        write_through(data, size);
        return;
    }
    if (size > buffer_.size() - buffered_) flush();
    std::memcpy(buffer_.data() + buffered_, data, size);
    buffered_ += size;
}

// Expects a position no later than the current one; a later one would count stale buffer bytes as
// written.
void archive_output::truncate_to(std::int64_t position) {
    if (position >= flushed_) {
        buffered_ = static_cast<std::size_t>(position - flushed_);
        return;
    }
    buffered_ = 0;
    // Both calls are needed: ftruncate leaves the file offset where it was, and the next write
    // would then leave a gap of zeros.
    if (::ftruncate(fd_, position) != 0 || ::lseek(fd_, position, SEEK_SET) != position) fail();
    flushed_ = position;
}

void archive_output::patch(std::int64_t position, const unsigned char* data, std::size_t size) {
    if (position >= flushed_) {
        std::memcpy(buffer_.data() + (position - flushed_), data, size);
        return;
    }
    // The range may begin in the file and end in the buffer, so the buffer goes out first. pwrite
    // does not move the file offset, so later writes still append.
    flush();
    if (::pwrite(fd_, data, size, position) != static_cast<ssize_t>(size)) fail();
}

archive_builder::archive_builder(archive_output& out, bool concatenated)
    : out_(out), base_(out.position()), read_buffer_(read_size) {
    unsigned char header[archive_header_size];
    encode_archive_header(header, archive_header_size, concatenated);
    out_.write(header, sizeof header);
}

// Expects `fd` at the start of the file. When it returns nothing, part of the code stream may
// already be in `out_` and `fd` has moved on; add() undoes both.
template <class Encoder>
std::optional<std::uint64_t> archive_builder::compress(Encoder& encoder, const member_input& input, int fd,
                                                       std::uint64_t expected_size, const packing_options& options) {
    const std::int64_t data_start = out_.position();
    std::uint64_t next_progress = progress_step;
    for (;;) {
        const std::size_t got = read_some(fd, read_buffer_.data(), read_buffer_.size(), input.path);
        if (got == 0) break;
        encoder.feed(std::span(read_buffer_.data(), got));
        crc_.update(read_buffer_.data(), got);
        // Limits the contents, not the code stream: a file that compresses well could pass the
        // check on the stored length and still be too large.
        if (encoder.bytes_in() > static_cast<std::uint64_t>(largest_offset)) too_large(input.path);
        // Once the code stream is as long as the file, storing wins.
        if (encoder.bytes_out() >= expected_size) return std::nullopt;
        if (options.progress && encoder.bytes_in() >= next_progress) {
            options.progress(encoder.bytes_in());
            next_progress = encoder.bytes_in() + progress_step;
        }
    }
    const std::uint64_t size = encoder.bytes_in();
    encoder.finish();
    // The same test at the end, whenever the stream was looked at on the way,
    // so that the choice depends on the stream alone.
    const auto coded = static_cast<std::uint64_t>(out_.position() - data_start);
    // A tie is stored: 1000 bytes coded as 1000 gain nothing, as 999 they stay compressed. A file
    // found empty has size 0 and so is always stored.
    if (coded >= size || coded >= expected_size) return std::nullopt;
    return size;
}

member_report archive_builder::add(const member_input& input, int fd, std::uint64_t expected_size,
                                   const packing_options& options) {
    // The header goes first with a length and code of 0, which are written
    // in once the member is.
    entry_header entry;
    entry.time_stamp = input.time_stamp;
    entry.name_length = std::min(input.name.size(), entry_header::max_line - 1);
    std::memcpy(entry.name, input.name.data(), entry.name_length);
    unsigned char head[entry_header_size(entry_header::max_line)];
    const std::size_t head_size = encode_entry_header(entry, head);
    const std::int64_t entry_start = out_.position();
    out_.write(head, head_size);
    const std::int64_t data_start = out_.position();

    member_report report{input.name, 0, 0, false, 0};
    bool compressed = false;
    crc_.reset();
    // An expected size of 0 goes straight to storing, as no code stream can be shorter.
    if (!options.store_only && expected_size > 0) {
        std::optional<std::uint64_t> size;
        if (options.clear.policy == clear_policy::adaptive) {
            if (!chunked_encoder_) chunked_encoder_ = std::make_unique<chunked_encoder>(out_);
            chunked_encoder_->restart(options.threads, expected_size);
            size = compress(*chunked_encoder_, input, fd, expected_size, options);
        } else {
            if (!encoder_) encoder_ = std::make_unique<lzw_encoder>(out_, options.clear);
            // The encoder may be left from an earlier member with other options, so it is given
            // the current setting each time.
            encoder_->restart(options.clear);
            size = compress(*encoder_, input, fd, expected_size, options);
        }
        if (size) {
            compressed = true;
            report.size = *size;
        } else {
            // The attempt has used up the input, so the descriptor must be seekable to be read
            // again.
            if (::lseek(fd, 0, SEEK_SET) != 0)
                throw fatal_error("tolpack: cannot read " + input.path + ": " + system_reason() + "\n");
            out_.truncate_to(data_start);
            // The checksum already covers the bytes read in the attempt and would count them
            // twice.
            crc_.reset();
        }
    }
    if (!compressed) {
        copy_stored(input, fd, data_start, options);
        report.size = static_cast<std::uint64_t>(out_.position() - data_start);
    }
    report.compressed = compressed;
    report.crc = crc_.value();
    const std::int64_t stored = out_.position() - data_start;
    report.stored_size = static_cast<std::uint64_t>(stored);
    if (stored > largest_offset) too_large(input.path);
    // The reading limit, the archive base plus the end offset, is a signed
    // 32-bit sum: a stub in front counts too.
    if (out_.position() > largest_offset)
        throw fatal_error("tolpack: the archive would be larger than 2147483647 bytes\n");

    entry.stored_length = static_cast<std::int32_t>(stored);
    entry.code = input.display ? (compressed ? compressed_display : stored_display)
                               : (compressed ? compressed_file : stored_file);
    // The name is unchanged, so the header has the same length as before and only the stored
    // length and the last byte, the code, need patching.
    encode_entry_header(entry, head);
    out_.patch(entry_start + entry_stored_length_field, head + entry_stored_length_field, 4);
    out_.patch(entry_start + static_cast<std::int64_t>(head_size) - 1, head + head_size - 1, 1);
    // Taken only now, since the checksum must cover the final length and code, not the zeros
    // written at first.
    report.header_crc = entry_header_crc(entry);
    contents_crcs_.push_back(report.crc);
    header_crcs_.push_back(report.header_crc);
    return report;
}

void archive_builder::copy_stored(const member_input& input, int fd, std::int64_t data_start,
                                  const packing_options& options) {
    // Progress starts again from 0 here, so after an abandoned attempt the reported count can go
    // down. With full reads the first call comes after 8 of them, 8 * 131072 = 1048576 bytes.
    std::uint64_t next_progress = progress_step;
    for (;;) {
        const std::size_t got = read_some(fd, read_buffer_.data(), read_buffer_.size(), input.path);
        if (got == 0) return;
        out_.write(read_buffer_.data(), got);
        crc_.update(read_buffer_.data(), got);
        const std::int64_t done = out_.position() - data_start;
        if (done > largest_offset) too_large(input.path);
        if (options.progress && static_cast<std::uint64_t>(done) >= next_progress) {
            options.progress(static_cast<std::uint64_t>(done));
            next_progress = static_cast<std::uint64_t>(done) + progress_step;
        }
    }
}

void archive_builder::finish() {
    // With a base of 1000 and an output position of 5000 the end offset is 4000. Anything written
    // after the last member before this call would be counted in.
    end_offset_ = static_cast<std::int32_t>(offset_of(out_.position()));
    unsigned char end[4];
    put_int32(end, end_offset_);
    out_.patch(base_ + end_offset_field, end, sizeof end);
    out_.flush();
}

// The two lists run in the order of the add() calls, one entry in each per finished member.
integrity_trailer archive_builder::trailer(std::int32_t archive_length) const {
    integrity_trailer t;
    t.form = trailer_form::full;
    t.contents = contents_crcs_;
    t.headers = header_crcs_;
    t.archive_length = archive_length;
    return t;
}

}  // namespace tol::pack

namespace tol::pack {

// Appends at the current position, so it belongs after finish(), and flushes because nothing else
// would write out the last bytes.
void write_integrity_trailer(archive_output& out, const integrity_trailer& trailer) {
    const std::vector<unsigned char> bytes = encode_trailer(trailer);
    out.write(bytes.data(), bytes.size());
    out.flush();
}

}  // namespace tol::pack
