#include <cinttypes>
#include <cstdio>

#include "tolvane/archive_file.h"
#include "tolvane/commands.h"
#include "tolvane/report.h"

namespace tolvane {
namespace {

std::string archive_line(const std::string& path, const tolvane_archive_info& info, std::int64_t end) {
    char text[256];
    std::snprintf(text, sizeof text, ": %s archive at %" PRId64 ", end offset %" PRId32 ", reading limit %" PRId64
                  ", end %" PRId64, format_name(info.format), info.offset, info.end_offset, info.reading_limit, end);
    std::string line = shown(path) + text;
    if (info.format == TOLVANE_CONCATENATED) {
        std::snprintf(text, sizeof text, "; inner archive (%s) at %" PRId64 ", offsets count from there",
                      info.inner_compressed ? "compressed" : "stored", info.inner_offset);
        line += text;
    }
    if (info.has_checksums) line += "; checksums";
    return line + "\n";
}

constexpr char heading[] = "index  kind     method  stored_length  time                  header_offset  data_offset  name\n";

std::string entry_line(std::uint64_t index, const tolvane_entry& e, const name_charset& charset) {
    char text[256];
    std::snprintf(text, sizeof text, "%5" PRIu64 "  %-7s  %-6s  %13" PRId32 "  %-20s  %13" PRId64 "  %11" PRId64 "  ", index,
                  kind_name(e.kind), method_name(e.method), e.stored_length, iso_time(e.time_stamp).c_str(), e.header_offset,
                  e.data_offset);
    return text + shown(charset.convert(name_bytes(e))) + "\n";
}

}  // namespace

int run_list(const settings& s, output& out) {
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
        const tolvane_archive_info& info = file.info();
        json entries = json::array();
        std::string lines;
        tolvane_entry e;
        tolvane_status status;
        std::uint64_t index = 0;
        while ((status = tolvane_next(file.reader(), &e)) == TOLVANE_OK) {
            if (s.json)
                entries.push_back(entry_json(index, e, *charset));
            else
                lines += entry_line(index, e, *charset);
            ++index;
        }
        const bool whole = status == TOLVANE_END;
        if (s.json) {
            json a = archive_json(path, info);
            a["end"] = archive_end(file.reader());
            a["status"] = whole ? "ok" : "damaged";
            if (!whole) a["error"] = tolvane_error(file.reader());
            a["entries"] = std::move(entries);
            archives.push_back(std::move(a));
        } else {
            out.write(archive_line(path, info, archive_end(file.reader())));
            out.write(heading);
            out.write(lines);
        }
        if (!whole) {
            say(shown(path) + ": " + tolvane_error(file.reader()));
            code = 1;
        }
    }
    if (s.json) out.write(dump_document(document_json(std::move(archives))));
    return code;
}

}  // namespace tolvane
