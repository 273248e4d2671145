#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "libtolvane/tolvane.h"
#include "tolvane/charset.h"

namespace tolvane {

using json = nlohmann::ordered_json;

// Where an archive ends: the larger of its reading limit and the end of its
// last entry's data (an entry may run past the limit and is still read whole).
struct archive_extent {
    std::int64_t end = 0;
    void cover(std::int64_t position) {
        if (position > end) end = position;
    }
};

// The archive's own fields of a listing, in the order the document gives them.
json archive_json(const std::string& path, const tolvane_archive_info& info);
// One entry's fields.
json entry_json(std::uint64_t index, const tolvane_entry& e, const name_charset& charset);
// The document around the archives.
json document_json(json archives);
// Dumps the document, indented, as valid UTF-8 (invalid bytes replaced).
std::string dump_document(const json& document);

// The file offset where an entry's data ends, for the extent of a plain or
// self-extracting archive (a concatenated archive's entries count from its
// inner archive).
inline std::int64_t entry_end(const tolvane_entry& e) {
    return e.data_offset + (e.stored_length > 0 ? e.stored_length : 0);
}

// "tolvane VERSION (libtolvane VERSION)" and a line feed.
std::string version_text();

// The extent an archive has before its entries are walked.
archive_extent initial_extent(const tolvane_archive_info& info);

}  // namespace tolvane
