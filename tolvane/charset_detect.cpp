/*
 * Picks a code page by elimination. The constructor converts each high byte under each candidate
 * and records its script and case; add() then strikes out the candidates that a name contradicts,
 * and chosen() takes the first one left. detect_charset() feeds it in a pass of its own over the
 * archive's entries, before the run that uses the answer.
 */
#include "tolvane/charset_detect.h"

#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

#include "tolvane/archive_file.h"
#include "tolvane/charset.h"
#include "tolvane/commands.h"

namespace tolvane {
namespace {

// The one code point a UTF-8 sequence holds, or 0.
char32_t only_code_point(const std::string& s) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // C3 A9 gives (03 << 6) | 29 = E9. Continuation bytes are not checked, as convert() returns
    // valid UTF-8; ASCII and four-byte sequences give 0.
    if (s.size() == 2 && (b(0) & 0xE0) == 0xC0) return static_cast<char32_t>(((b(0) & 0x1F) << 6) | (b(1) & 0x3F));
    if (s.size() == 3 && (b(0) & 0xF0) == 0xE0)
        return static_cast<char32_t>(((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F));
    return 0;
}

}  // namespace

charset_detector::charset_detector() {
    possible_.fill(true);
    // Letters and their case as Unicode has them, whatever the user's locale.
    const locale_t unicode = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        const auto charset = name_charset::open(candidates[c]);
        if (!charset) {
            // A code page iconv lacks is out, except the first, which chosen() falls back on
            // anyway.
            possible_[c] = c == 0;
            continue;
        }
        for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
            const char one = static_cast<char>(byte);
            const char32_t u = only_code_point(charset->convert(std::string_view(&one, 1)));
            character& ch = table_[c][byte - 0x80];
            // Without the locale no byte counts as a letter, so a name with a high byte rules out
            // every candidate and the first is chosen.
            if (u == 0 || unicode == static_cast<locale_t>(nullptr) || !::iswalpha_l(static_cast<wint_t>(u), unicode))
                continue;
            if (u == 0xB5 || (u >= 0x370 && u <= 0x3FF))  // the micro sign is the Greek mu
                ch.script = greek;
            else if (u >= 0x400 && u <= 0x52F)
                ch.script = cyrillic;
            else if (u == 0xAA || u == 0xBA || (u >= 0xC0 && u <= 0x24F) || (u >= 0x1E00 && u <= 0x1EFF))
                ch.script = latin;
            else
                continue;  // a letter of no script these code pages are for
            // A letter that is neither capital nor small stays caseless and agrees with both.
            if (::iswupper_l(static_cast<wint_t>(u), unicode))
                ch.letter_case = capital;
            else if (::iswlower_l(static_cast<wint_t>(u), unicode))
                ch.letter_case = small;
        }
    }
    if (unicode != static_cast<locale_t>(nullptr)) ::freelocale(unicode);
}

bool charset_detector::fits(std::size_t candidate, std::string_view name) const {
    // The case of the ASCII letters must be known before any high byte is judged, hence two
    // passes. "CAF" and the byte 82 fail under cp437, where 82 is a small e acute; a name with
    // both cases, or no ASCII letters, skips the case test.
    bool ascii_capital = false, ascii_small = false;
    for (const char c : name) {
        ascii_capital |= c >= 'A' && c <= 'Z';
        ascii_small |= c >= 'a' && c <= 'z';
    }
    std::uint8_t script = no_letter;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) continue;
        const character ch = table_[candidate][byte - 0x80];
        if (ch.script == no_letter) return false;
        if (script != no_letter && ch.script != script) return false;
        script = ch.script;
        if (ascii_capital && !ascii_small && ch.letter_case == small) return false;
        if (ascii_small && !ascii_capital && ch.letter_case == capital) return false;
    }
    return true;
}

void charset_detector::add(std::string_view name) {
    // A candidate struck out never returns, so the order of the names does not matter.
    for (std::size_t c = 0; c < candidates.size(); ++c)
        if (possible_[c] && !fits(c, name)) possible_[c] = false;
}

const char* charset_detector::chosen() const {
    // Pure ASCII names strike out nothing, so the order of `candidates` decides.
    for (std::size_t c = 0; c < candidates.size(); ++c)
        if (possible_[c]) return candidates[c];
    return candidates[0];
}

std::optional<std::string> detect_charset(const std::string& path, std::optional<std::int64_t> offset,
                                          std::string& failure) {
    struct stat st;
    // A directory, or a path that stat() fails on, is let through so that file.open() deals with
    // it.
    if (path == "-" || (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode) && !S_ISDIR(st.st_mode))) {
        failure = "--charset=auto reads the names before the members: " + shown(path) + " is not a file that can be read twice";
        return std::nullopt;
    }
    archive_file file;
    // An empty string from open() means success, so `failure` is empty whenever a code page is
    // returned.
    if (failure = file.open(path, offset); !failure.empty()) return std::nullopt;
    charset_detector detector;
    tolvane_entry e;
    // Damage is for the run proper to report; the names before it decide.
    while (tolvane_next(file.reader(), &e) == TOLVANE_OK) detector.add(name_bytes(e));
    return detector.chosen();
}

std::optional<std::string> detect_charset_or_say(const tol::console& io, const std::string& path,
                                                 std::optional<std::int64_t> offset) {
    std::string failure;
    auto chosen = detect_charset(path, offset, failure);
    if (!chosen) io.say(failure);
    return chosen;
}

}  // namespace tolvane
