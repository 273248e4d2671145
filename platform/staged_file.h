#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/byte_stream.h"
#include "platform/file.h"
#include "platform/signal_cleanup.h"

namespace tol {

// The temporary file that a compressed member is staged in before it is
// expanded. Where the system offers it, one unnamed file serves a whole run:
// it has a six-character name in the current directory only when keep() is
// called on the way out of a fatal error, which is the only time anyone can
// see it, and it is emptied as each member is done, so that it holds disk
// only for the member at hand. Elsewhere each member gets a file named from
// "XXXXXX", removed when the member is done, or by a signal that ends the
// run while it exists (install_signal_cleanup).
//
// Bytes are written and read back in large blocks; reading them back is
// reading the file, from memory when the whole member fits in the buffer.
class staged_file final : public byte_source {
public:
    static constexpr std::size_t buffer_size = 64 * 1024;

    explicit staged_file(bool unnamed_allowed = true) : unnamed_allowed_(unnamed_allowed) {}
    ~staged_file();
    staged_file(const staged_file&) = delete;
    staged_file& operator=(const staged_file&) = delete;

    // Starts the staging of one member, an empty file; throws "Cannot open
    // temporary file %s for mode %s \n".
    void begin(std::string_view member_name);
    // Makes room for `size` bytes in the file without writing them, so that
    // staging them later, on the way out of a fatal error, cannot fail for
    // want of space where staging them now would not have. Only an unnamed
    // file, which nobody sees before then, is ever left unwritten; false
    // means the bytes must be staged now.
    bool reserve(std::int64_t size);
    // Takes every byte or throws "Cannot write temporary file %s for %s: %s\n"
    // (the file is then kept).
    void write(const unsigned char* data, std::size_t size);
    // Ends the writing; read() then delivers the staged bytes from the first.
    void rewind();
    std::size_t read(unsigned char* buffer, std::size_t size) override;
    // The member is done: its file goes away, or is emptied.
    void discard();
    // A fatal error ends the run: the file stays in the current directory,
    // holding the bytes staged so far, under the name returned.
    const char* keep() noexcept;

    bool unnamed() const { return unnamed_; }

private:
    int flush() noexcept;  // 0, or the error of the failing write
    [[noreturn]] void fail_write(int error);

    bool unnamed_allowed_;
    bool unnamed_ = false;
    bool active_ = false;     // between begin() and discard()/keep()
    bool reading_ = false;
    bool in_memory_ = false;  // every staged byte is still in the buffer
    bool reserved_ = false;   // reserve() has asked for room
    unique_fd fd_;
    removal_on_signal removal_;  // the named file, while it exists
    char name_[7] = {};  // six characters, from "XXXXXX"
    std::string_view member_name_;
    std::int64_t size_ = 0;   // bytes in the file
    std::int64_t read_at_ = 0;
    std::size_t used_ = 0;    // bytes in the buffer
    std::size_t next_ = 0;    // the next byte of the buffer to read
    unsigned char buffer_[buffer_size];
};

}  // namespace tol
