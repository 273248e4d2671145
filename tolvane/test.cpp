/*
 * Decodes the selected members of each archive to learn whether they are whole, and reports the
 * findings as text lines or as one streamed JSON document. run_test opens the character set, then
 * a testing object passes test() to each_archive as the callback for one path. test() walks the
 * entries, decodes the selected ones, and only then asks for the trailer and the archive's end.
 * The selection and the JSON document are shared by all archives of a run.
 */
#include <cinttypes>
#include <cstdio>

#include "tolvane/archive_file.h"
#include "tolvane/archive_walk.h"
#include "tolvane/commands.h"
#include "tolvane/json_stream.h"
#include "tolvane/member_selection.h"
#include "tolvane/report.h"

namespace tolvane {
namespace {

// A missing checksum outranks the status, so even an intact member can be "absent"; a decode that
// failed for another reason is "unchecked", not "mismatch".
const char* checksum_word(const member_result& r) {
    if (!r.checksum) return "absent";
    if (r.status == TOLVANE_CHECKSUM) return "mismatch";
    return r.status == TOLVANE_OK ? "verified" : "unchecked";
}

class testing {
public:
    // The settings, console and character set are kept by reference and must outlive this object;
    // the print callback refers to the caller's console too.
    testing(const settings& s, const tol::console& io, const name_charset& charset)
        : s_(s), io_(io), charset_(charset), selection_(s.patterns), document_([&io](std::string_view t) { io.out.print(t); }) {}

    int run() {
        return each_archive(s_.json, s_.files, document_, [this](const std::string& path) { return test(path); });
    }

private:
    // Tests one archive; false unless it and every selected member are whole.
    bool test(const std::string& path) {
        archive_file file;
        if (const std::string failure = file.open(path, s_.offset); !failure.empty()) {
            say(io_, failure);
            // No object has been begun yet, so the error goes in as a complete element of its own.
            if (s_.json) document_.element(error_json(path, failure));
            return false;
        }
        selection_.reset();
        tolvane_set_verify(file.reader(), 1);
        const tolvane_archive_info& info = file.info();
        if (s_.json) {
            document_.begin_object();
            // Named because items() only refers to the object; a temporary would be gone before
            // the loop body ran.
            const json head = archive_json(path, info);
            for (const auto& [key, value] : head.items())
                if (key != "checksums") document_.member(key, value);  // known once the walk is done
            document_.begin_array("entries");
        } else {
            io_.out.print(shown_text(path) + ": " + format_name(info.format) + " archive\n");
        }
        checked_walk walk(file, charset_);
        tolvane_entry e;
        tolvane_status status;
        std::uint64_t tested = 0, damaged = 0;
        while ((status = walk.next(e)) == TOLVANE_OK) {
            const std::string name = charset_.convert(name_bytes(e));
            // Skipped members are not decoded, yet walk.count() still includes them.
            if (!selection_.selects(name)) continue;
            ++tested;
            const member_result r = decode_member(file.reader());
            const bool whole = r.status == TOLVANE_OK;
            if (!whole) ++damaged;
            if (s_.json) {
                json j = entry_json(walk.count() - 1, e, charset_);
                j["result"] = whole ? "ok" : "damaged";
                j["expanded_length"] = r.expanded;
                j["checksum"] = checksum_word(r);
                if (!whole) j["error"] = tolvane_error(file.reader());
                document_.element(j);
            } else {
                char text[64];
                // A whole member of 1234 bytes gives "ok" padded to 7 columns, then 1234
                // right-aligned in 12.
                std::snprintf(text, sizeof text, "%-7s  %12" PRIu64 "  ", whole ? "ok" : "damaged", r.expanded);
                std::string line = text + shown_text(name);
                if (!whole) line += ": " + shown_text(tolvane_error(file.reader()));
                io_.out.print(line + "\n");
            }
        }
        // Read forward, the trailer comes last: a mismatch it shows ends the walk in place of its end.
        std::vector<std::uint64_t> late;
        // These members were already reported in the loop, so only the totals change: 1 damaged
        // plus 2 late mismatches makes 3.
        if (status == TOLVANE_CHECKSUM) {
            std::uint64_t index;
            for (std::size_t i = 0; tolvane_get_late_mismatch(file.reader(), i, &index) == TOLVANE_OK; ++i) late.push_back(index);
            damaged += late.size();
        }
        const bool walked = status == TOLVANE_END || status == TOLVANE_CHECKSUM;
        const tolvane_trailer trailer = walk.trailer();
        // After a walk that broke off, a pattern may be unmatched merely because its member was
        // never reached.
        const std::vector<std::string> unmatched = walked ? selection_.unmatched() : std::vector<std::string>{};
        if (s_.json) {
            // Closes the entries array; the members below belong to the archive's object, which
            // the second end() closes.
            document_.end();
            document_.member("end", walk.archive_end());
            document_.member("checksums", trailer != TOLVANE_TRAILER_NONE);
            document_.member("trailer", trailer_name(trailer));
            document_.member("status", status == TOLVANE_END && damaged == 0 ? "ok" : "damaged");
            if (status != TOLVANE_END) document_.member("error", walk.error());
            if (!late.empty()) document_.member("late_mismatches", late);
            if (!unmatched.empty()) document_.member("unmatched_patterns", unmatched);
            document_.end();
        }
        if (status != TOLVANE_END) say(io_, shown_text(path) + ": " + walk.error());
        if (walked && damaged > 0) {
            char text[96];
            std::snprintf(text, sizeof text, ": %" PRIu64 " of %" PRIu64 " members damaged", damaged, tested);
            say(io_, shown_text(path) + text);
        } else if (walked && !s_.json) {
            char text[96];
            // The plural follows the last number printed: "1 member" without patterns, "1 of 3
            // members" with them.
            const std::uint64_t of = selection_.all() ? tested : walk.count();
            if (selection_.all())
                std::snprintf(text, sizeof text, ": %" PRIu64 " member%s, all whole; ", tested, tested == 1 ? "" : "s");
            else
                std::snprintf(text, sizeof text, ": %" PRIu64 " of %" PRIu64 " member%s, all whole; ", tested, of, of == 1 ? "" : "s");
            io_.out.print(shown_text(path) + text + trailer_words(trailer) + "\n");
        }
        if (walked)
            for (const std::string& message : selection_.unmatched_messages(shown_text(path))) say(io_, message);
        // An unmatched pattern fails the archive here although its JSON status can still be "ok".
        return status == TOLVANE_END && damaged == 0 && unmatched.empty();
    }

    const settings& s_;
    const tol::console& io_;
    const name_charset& charset_;
    member_selection selection_;
    json_stream document_;
};

}  // namespace

int run_test(const settings& s, const tol::console& io) {
    const auto charset = open_charset_or_say(io, s.charset);
    if (!charset) return usage_exit;
    testing run(s, io, *charset);
    return run.run();
}

}  // namespace tolvane
