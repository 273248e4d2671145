#pragma once

#include <iconv.h>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace tolvane {

// Member names as this system shows and writes them: converted from the DOS
// code page they were stored in to UTF-8, or kept as bytes ("raw"). A byte
// that the code page does not define becomes U+FFFD, so the result of a
// conversion is always valid UTF-8.
class name_charset {
public:
    // "raw", or any code page iconv knows ("cp437", "cp850", "cp866", ...).
    // Nothing when iconv has no such conversion.
    static std::optional<name_charset> open(std::string_view name);

    name_charset(name_charset&& other) noexcept;
    name_charset& operator=(name_charset&& other) noexcept;
    name_charset(const name_charset&) = delete;
    name_charset& operator=(const name_charset&) = delete;
    ~name_charset();

    bool raw() const { return cd_ == none; }
    // The name in UTF-8, or its bytes unchanged when raw.
    std::string convert(std::string_view bytes) const;

private:
    static inline const iconv_t none = reinterpret_cast<iconv_t>(-1);
    explicit name_charset(iconv_t cd) : cd_(cd) {}
    iconv_t cd_;
};

// The character set that --charset names; when there is none of that name,
// nothing, after a message that says so.
std::optional<name_charset> open_charset_or_say(const tol::console& io, std::string_view name);

// The bytes as lower-case hexadecimal digits, two to a byte.
std::string hex_bytes(std::string_view bytes);

// Text as the terminal gets it from a message or a listing: each control
// byte as '^' and the byte XOR 0x40 (as `cat -v` shows it), and each C1
// control (U+0080 to U+009F, which a code page such as latin1 gives) in its
// UTF-8 form as "M-^" and the letter, so that no name can move the cursor or
// rewrite the screen. Other bytes are kept, those of raw names included.
std::string shown_text(std::string_view text);

// The text with each invalid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

}  // namespace tolvane
