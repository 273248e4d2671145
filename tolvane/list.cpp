/*
 * Lists archives one after another, as text or as one JSON document written while the archives are
 * read. For each archive the charset of the names is settled first, then a single walk picks
 * entries by pattern, adds up stored sizes and, with sizes asked for, decodes each picked member.
 * JSON entries go out at once; text lines wait in a spool, because the summary printed above them
 * needs the totals. What is known only after the walk, such as the end, trailer and status, is
 * written last. A failed archive makes the exit status 1, and the next one is still listed.
 */
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "tolvane/archive_file.h"
#include "tolvane/archive_walk.h"
#include "tolvane/charset_detect.h"
#include "tolvane/commands.h"
#include "tolvane/json_stream.h"
#include "tolvane/member_selection.h"
#include "tolvane/report.h"

namespace tolvane {
namespace {

std::string plural(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "a.tol: plain archive, 4 members, 2468 bytes stored": what users of
// unzip -l and lsar -l read first.
std::string summary_line(const std::string& path, const tolvane_archive_info& info, std::uint64_t listed,
                         std::uint64_t walked, bool selected, std::uint64_t stored) {
    std::string line = shown_text(path) + ": " + format_name(info.format) + " archive, ";
    // With patterns the noun follows the walked total, as in "1 of 4 members"; without them it
    // follows the listed count, as in "1 member".
    line += selected ? std::to_string(listed) + " of " + plural(walked, "member", "members") : plural(listed, "member", "members");
    return line + ", " + plural(stored, "byte", "bytes") + " stored\n";
}

// -v: where the archive lies in the file.
std::string geometry_line(const std::string& path, const tolvane_archive_info& info, std::int64_t end,
                          tolvane_trailer trailer) {
    char text[256];
    std::snprintf(text, sizeof text, ": at %" PRId64 ", end offset %" PRId32 ", reading limit %" PRId64 ", end %" PRId64,
                  info.offset, info.end_offset, info.reading_limit, end);
    std::string line = shown_text(path) + text;
    if (info.format == TOLVANE_CONCATENATED) {
        std::snprintf(text, sizeof text, "; inner archive (%s) at %" PRId64 ", offsets count from there",
                      info.inner_compressed ? "compressed" : "stored", info.inner_offset);
        line += text;
    }
    return line + "; " + trailer_words(trailer) + "\n";
}

// Time, stored size, [expanded size,] kind and method, [offsets,] name.
std::string entry_line(const settings& s, const tolvane_entry& e, const std::string& name, const member_result* decoded) {
    char text[192];
    // n is the write position handed from one snprintf to the next, so these columns have to stay
    // within the buffer. The name can be of any length and is therefore appended as a string.
    int n = std::snprintf(text, sizeof text, "%s  %10" PRId32, local_time(e.time_stamp).c_str(), e.stored_length);
    if (s.sizes) {
        // A member that failed to decode gets "-" in the same width, so the columns after it still
        // line up.
        if (decoded != nullptr && decoded->status == TOLVANE_OK)
            n += std::snprintf(text + n, sizeof text - n, "  %10" PRIu64, decoded->expanded);
        else
            n += std::snprintf(text + n, sizeof text - n, "  %10s", "-");
    }
    n += std::snprintf(text + n, sizeof text - n, "  %-7s  %-6s", kind_name(e.kind),
                       e.kind == TOLVANE_INVALID ? "-" : method_name(e.method));
    if (s.verbose)
        std::snprintf(text + n, sizeof text - n, "  %10" PRId64 "  %10" PRId64, e.header_offset, e.data_offset);
    return std::string(text) + "  " + shown_text(name) + "\n";
}

class listing {
public:
    // charset: none for --charset=auto, which chooses for each archive.
    listing(const settings& s, const tol::console& io, const name_charset* charset)
        : s_(s), io_(io), given_(charset), selection_(s.patterns), document_([&io](std::string_view t) { io.out.print(t); }) {}

    int run() {
        return each_archive(s_.json, s_.files, document_, [this](const std::string& path) { return list(path); });
    }

private:
    // Lists one archive; false when it failed in any way.
    bool list(const std::string& path) {
        archive_file file;
        if (const std::string failure = file.open(path, s_.offset); !failure.empty()) {
            say(io_, failure);
            if (s_.json) document_.element(error_json(path, failure));
            return false;
        }
        // For --charset=auto, chosen keeps the charset's name for the output and detected the
        // converter. Both live until the end of the function, because charset below refers into
        // detected during the whole walk.
        std::optional<std::string> chosen;
        std::optional<name_charset> detected;
        if (given_ == nullptr) {
            std::string failure;
            if (!(chosen = detect_charset(path, s_.offset, failure))) {
                say(io_, failure);
                if (s_.json) document_.element(error_json(path, failure));
                return false;
            }
            detected = name_charset::open(*chosen);
        }
        const name_charset& charset = given_ != nullptr ? *given_ : *detected;
        // Patterns are judged for each archive by itself, so the marks left by the one before have
        // to go.
        selection_.reset();
        const tolvane_archive_info& info = file.info();
        if (s_.json) {
            document_.begin_object();
            const json head = archive_json(path, info);
            for (const auto& [key, value] : head.items())
                if (key != "checksums") document_.member(key, value);  // known once the walk is done
            if (chosen) document_.member("charset", *chosen);
            document_.begin_array("entries");
        }
        checked_walk walk(file, charset);
        line_spool lines;
        std::uint64_t listed = 0, stored = 0;
        bool members_whole = true;
        tolvane_entry e;
        tolvane_status status;
        while ((status = walk.next(e)) == TOLVANE_OK) {
            const std::string name = charset.convert(name_bytes(e));
            // A skipped entry is neither decoded nor added to the totals. The JSON index comes
            // from the walk's count, not from listed, so patterns do not renumber the members.
            if (!selection_.selects(name)) continue;
            ++listed;
            // A negative length would turn into a huge number in the unsigned sum, so only
            // positive ones are added.
            if (e.stored_length > 0) stored += static_cast<std::uint64_t>(e.stored_length);
            std::optional<member_result> decoded;
            if (s_.sizes) {
                decoded = decode_member(file.reader());
                if (decoded->status != TOLVANE_OK) {
                    // Damage in one member does not stop the walk; it is remembered for the status
                    // and the return value.
                    members_whole = false;
                    say(io_, name + ": damaged: " + tolvane_error(file.reader()));
                }
            }
            if (s_.json) {
                json j = entry_json(walk.count() - 1, e, charset);
                if (decoded) {
                    j["expanded_length"] = decoded->expanded;
                    if (decoded->status != TOLVANE_OK) j["error"] = tolvane_error(file.reader());
                }
                document_.element(j);
            } else {
                lines.add(entry_line(s_, e, name, decoded ? &*decoded : nullptr));
            }
        }
        const bool walked = status == TOLVANE_END;
        const std::int64_t end = walk.archive_end();
        const tolvane_trailer trailer = walk.trailer();
        // After a walk that broke off, a pattern might still have matched a member past the break,
        // so none is called unmatched.
        const std::vector<std::string> unmatched = walked ? selection_.unmatched() : std::vector<std::string>{};
        if (s_.json) {
            // Closes the entries array, so that the members below land in the archive's own
            // object, which the second end() closes.
            document_.end();
            document_.member("end", end);
            document_.member("checksums", trailer != TOLVANE_TRAILER_NONE);
            document_.member("trailer", trailer_name(trailer));
            // A pattern without a match leaves the status "ok", though the archive still counts as
            // failed in the return value.
            document_.member("status", walked && members_whole ? "ok" : "damaged");
            if (!walked) document_.member("error", walk.error());
            if (!unmatched.empty()) document_.member("unmatched_patterns", unmatched);
            document_.end();
        } else {
            std::string summary = summary_line(path, info, listed, walk.count(), !selection_.all(), stored);
            // The summary ends in a line feed, so inserting at size() - 1 puts the charset at the
            // end of the line and not after it.
            if (chosen) summary.insert(summary.size() - 1, ", names in " + *chosen + " (--charset=auto)");
            io_.out.print(summary);
            if (s_.verbose) io_.out.print(geometry_line(path, info, end, trailer));
            lines.replay([this](std::string_view t) { io_.out.print(t); });
        }
        if (!walked) say(io_, shown_text(path) + ": " + walk.error());
        if (walked)
            for (const std::string& message : selection_.unmatched_messages(shown_text(path))) say(io_, message);
        return walked && members_whole && unmatched.empty();
    }

    const settings& s_;
    const tol::console& io_;
    const name_charset* given_;
    member_selection selection_;
    json_stream document_;
};

}  // namespace

// The charset is settled before the listing starts, so one that cannot be opened ends the run with
// usage_exit and no half-written document. For "auto" the optional stays empty and the listing
// gets a null pointer, its sign to detect a charset for each archive.
int run_list(const settings& s, const tol::console& io) {
    std::optional<name_charset> charset;
    if (s.charset != "auto" && !(charset = open_charset_or_say(io, s.charset))) return usage_exit;
    ::tzset();
    listing run(s, io, charset ? &*charset : nullptr);
    return run.run();
}

}  // namespace tolvane
