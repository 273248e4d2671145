#include <cinttypes>
#include <cstdio>

#include "tolvane/archive_file.h"
#include "tolvane/commands.h"
#include "tolvane/report.h"

namespace tolvane {
namespace {

struct member_result {
    tolvane_status status = TOLVANE_OK;
    std::uint64_t expanded = 0;
    bool checksum = false;  // the trailer holds one for it
};

member_result decode(tolvane_reader* reader) {
    member_result r;
    std::uint32_t crc;
    r.checksum = tolvane_entry_checksum(reader, &crc) == TOLVANE_OK;
    while (true) {
        // Where the reader holds the bytes: nothing is copied.
        const void* block = nullptr;
        std::size_t got = 0;
        r.status = tolvane_read_block(reader, &block, &got);
        r.expanded += got;
        if (r.status != TOLVANE_OK || got == 0) return r;
    }
}

const char* checksum_word(const member_result& r) {
    if (!r.checksum) return "absent";
    if (r.status == TOLVANE_CHECKSUM) return "mismatch";
    return r.status == TOLVANE_OK ? "verified" : "unchecked";
}

}  // namespace

int run_test(const settings& s, output& out) {
    const auto charset = open_charset_or_say(s.charset);
    if (!charset) return usage_exit;
    int code = 0;
    json archives = json::array();
    for (const std::string& path : s.files) {
        archive_file file;
        if (const std::string failure = file.open(path, s.offset); !failure.empty()) {
            say(failure);
            code = 1;
            continue;
        }
        tolvane_set_verify(file.reader(), 1);
        const tolvane_archive_info& info = file.info();
        json entries = json::array();
        if (!s.json)
            out.write(shown(path) + ": " + format_name(info.format) + " archive, " +
                      (info.has_checksums ? "checksums" : "no checksums") + "\n");
        tolvane_entry e;
        tolvane_status status;
        std::uint64_t index = 0, damaged = 0;
        while ((status = tolvane_next(file.reader(), &e)) == TOLVANE_OK) {
            const member_result r = decode(file.reader());
            const bool whole = r.status == TOLVANE_OK;
            if (!whole) ++damaged;
            if (s.json) {
                json j = entry_json(index, e, *charset);
                j["result"] = whole ? "ok" : "damaged";
                j["expanded_length"] = r.expanded;
                j["checksum"] = checksum_word(r);
                if (!whole) j["error"] = tolvane_error(file.reader());
                entries.push_back(std::move(j));
            } else {
                char text[64];
                std::snprintf(text, sizeof text, "%-7s  %12" PRIu64 "  ", whole ? "ok" : "damaged", r.expanded);
                std::string line = text + shown(charset->convert(name_bytes(e)));
                if (!whole) line += std::string(": ") + tolvane_error(file.reader());
                out.write(line + "\n");
            }
            ++index;
        }
        const bool walked = status == TOLVANE_END;
        if (s.json) {
            json a = archive_json(path, info);
            a["end"] = archive_end(file.reader());
            a["status"] = walked && damaged == 0 ? "ok" : "damaged";
            if (!walked) a["error"] = tolvane_error(file.reader());
            a["entries"] = std::move(entries);
            archives.push_back(std::move(a));
        }
        char text[96];
        if (!walked) {
            say(shown(path) + ": " + tolvane_error(file.reader()));
            code = 1;
        } else if (damaged > 0) {
            std::snprintf(text, sizeof text, ": %" PRIu64 " of %" PRIu64 " members damaged", damaged, index);
            say(shown(path) + text);
            code = 1;
        } else if (!s.json) {
            std::snprintf(text, sizeof text, ": %" PRIu64 " member%s, all whole\n", index, index == 1 ? "" : "s");
            out.write(shown(path) + text);
        }
    }
    if (s.json) out.write(dump_document(document_json(std::move(archives))));
    return code;
}

}  // namespace tolvane
