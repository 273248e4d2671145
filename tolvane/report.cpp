/*
 * Builds the JSON pieces and the outer document that the commands share, along with the version
 * text. Keys appear in the order they are assigned here, since the json type is an ordered one, so
 * moving a line changes the output.
 */
#include "tolvane/report.h"

#include "tolvane/archive_file.h"

namespace tolvane {

std::string version_text() {
    return std::string("tolvane ") + TOL_VERSION + " (libtolvane " + tolvane_version() + ")\n";
}

std::int64_t archive_end(const tolvane_reader* reader) {
    std::uint64_t end = 0;
    return tolvane_get_archive_end(reader, &end) == TOLVANE_OK ? static_cast<std::int64_t>(end) : -1;
}

json archive_json(const std::string& path, const tolvane_archive_info& info) {
    json a;
    a["path"] = valid_utf8(path);
    a["format"] = format_name(info.format);
    a["offset"] = info.offset;
    a["end_offset"] = info.end_offset;
    a["reading_limit"] = info.reading_limit;
    if (info.format == TOLVANE_CONCATENATED) {
        a["inner_offset"] = info.inner_offset;
        a["inner_compressed"] = info.inner_compressed != 0;
        a["inner_stored_length"] = info.inner_stored_length;
    }
    a["checksums"] = info.has_checksums != 0;
    return a;
}

json entry_json(std::uint64_t index, const tolvane_entry& e, const name_charset& charset) {
    const std::string_view bytes = name_bytes(e);
    json j;
    j["index"] = index;
    // The converted name is for reading; name_bytes beside it keeps the stored bytes exactly,
    // whatever the conversion did to them.
    j["name"] = valid_utf8(charset.convert(bytes));
    j["name_bytes"] = hex_bytes(bytes);
    j["kind"] = kind_name(e.kind);
    // An invalid entry code says nothing of a method: the code byte itself is given.
    if (e.kind == TOLVANE_INVALID) {
        j["method"] = nullptr;
        j["code"] = hex_bytes(std::string_view(reinterpret_cast<const char*>(&e.code), 1));
    } else {
        j["method"] = method_name(e.method);
    }
    j["stored_length"] = e.stored_length;
    j["header_offset"] = e.header_offset;
    j["data_offset"] = e.data_offset;
    j["time_stamp"] = e.time_stamp;
    j["time"] = iso_time(e.time_stamp);
    return j;
}

// A failure does not end the loop, so each file gets its turn. The callback has to close every
// container it opens, because the two end() calls are meant for the archives array and the outer
// object.
int each_archive(bool as_json, const std::vector<std::string>& files, json_stream& document,
                 const std::function<bool(const std::string&)>& each) {
    if (as_json) {
        document.begin_object();
        document.member("tolvane_json", 1);
        document.begin_array("archives");
    }
    int code = 0;
    for (const std::string& path : files)
        if (!each(path)) code = 1;
    if (as_json) {
        document.end();
        document.end();
    }
    return code;
}

std::string dump_document(const json& document) {
    // With its default handler dump() throws on invalid UTF-8; replace puts U+FFFD there instead.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace tolvane
