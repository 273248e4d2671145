/*
 * Converts stored name bytes to UTF-8 through an iconv descriptor, and makes text fit for a
 * terminal, for JSON or for a hexadecimal field. open() gives a raw charset, one that owns a
 * descriptor, or nothing; convert() runs each name through that descriptor and ends with
 * valid_utf8(). A conversion changes the descriptor's state even though convert() is const, so one
 * object must not convert on two threads at once.
 */
#include "tolvane/charset.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/console.h"
#include "platform/shown_name.h"

namespace tolvane {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence at the start of `s`, 0 when it is not one.
std::size_t utf8_sequence(std::string_view s) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    std::size_t length;
    // Bounds of the second byte alone, which four of the lead bytes narrow; later bytes take the
    // full range. E0 80 80 fails because 80 is below A0.
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;   // overlong
        if (c == 0xED) high = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;   // overlong
        if (c == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
        return 0;
    }
    if (s.size() < length) return 0;
    if (b(1) < low || b(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (b(i) < 0x80 || b(i) > 0xBF) return 0;
    return length;
}

}  // namespace

std::optional<name_charset> open_charset_or_say(const tol::console& io, std::string_view name) {
    auto charset = name_charset::open(name);
    if (!charset) io.say("unknown character set '" + std::string(name) + "'");
    return charset;
}

std::optional<name_charset> name_charset::open(std::string_view name) {
    if (name == "raw") return name_charset(none);
    // iconv takes "" as the locale's own character set: not a code page anyone named.
    if (name.empty()) return std::nullopt;
    const std::string code(name);
    const iconv_t cd = ::iconv_open("UTF-8", code.c_str());
    if (cd == none) return std::nullopt;
    return name_charset(cd);
}

// The source is left with `none`, so it reads as raw and its destructor closes nothing.
name_charset::name_charset(name_charset&& other) noexcept : cd_(std::exchange(other.cd_, none)) {}

name_charset& name_charset::operator=(name_charset&& other) noexcept {
    // The old descriptor goes to `other`, whose destructor closes it; assigning an object to
    // itself changes nothing.
    std::swap(cd_, other.cd_);
    return *this;
}

name_charset::~name_charset() {
    if (cd_ != none) ::iconv_close(cd_);
}

std::string name_charset::convert(std::string_view bytes) const {
    if (raw()) return std::string(bytes);
    std::string out;
    // Names are at most 78 bytes; a byte gives at most 4 in UTF-8, or 3 as U+FFFD.
    char buffer[4 * 256];
    (void)::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    auto* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    while (in_left > 0) {
        char* to = buffer;
        std::size_t to_left = sizeof buffer;
        // iconv moves `in` and `in_left` past what it converted even when it fails, so `in` then
        // stands at the byte that stopped it.
        const std::size_t result = ::iconv(cd_, &in, &in_left, &to, &to_left);
        out.append(buffer, static_cast<std::size_t>(to - buffer));
        if (result != static_cast<std::size_t>(-1)) break;
        // The buffer was full and its contents are already in `out`: go on with it empty.
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL: a byte the code page has no character for, or a
        // sequence cut short at the end of the name.
        out += replacement;
        ++in;
        --in_left;
        (void)::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    // With no input, iconv writes out whatever the conversion still holds back.
    char* to = buffer;
    std::size_t to_left = sizeof buffer;
    (void)::iconv(cd_, nullptr, nullptr, &to, &to_left);
    out.append(buffer, static_cast<std::size_t>(to - buffer));
    return valid_utf8(out);
}

std::string shown_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                out += "M-^";
                // For C2 9B, 9B - 80 is 1B, and XOR 40 makes it 5B, so the text reads "M-^[".
                out.push_back(static_cast<char>((next - 0x80) ^ 0x40));
                ++i;
                continue;
            }
        }
        char shown[2];
        out.append(shown, tol::shown_byte(c, shown));
    }
    return out;
}

std::string hex_bytes(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * bytes.size());
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t n = utf8_sequence(text);
        if (n == 0) {
            out += replacement;
            // One byte at a time, so a cut sequence such as E2 82 gives two replacement
            // characters.
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, n));
            text.remove_prefix(n);
        }
    }
    return out;
}

}  // namespace tolvane
