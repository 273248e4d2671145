#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "libtolvane/tolvane.h"
#include "tolvane/charset.h"
#include "tolvane/json_stream.h"

namespace tolvane {

using json = nlohmann::ordered_json;

// The archive's own fields of a listing, in the order the document gives them.
json archive_json(const std::string& path, const tolvane_archive_info& info);
// One entry's fields.
json entry_json(std::uint64_t index, const tolvane_entry& e, const name_charset& charset);
// The document around the archives.
// The document of list --json and test --json, written as it goes:
// {"tolvane_json": 1, "archives": [...]} (with `as_json` only) around `each`,
// run once for each file, which gives false when that archive failed.
// Returns the exit status: 1 when any failed.
int each_archive(bool as_json, const std::vector<std::string>& files, json_stream& document,
                 const std::function<bool(const std::string&)>& each);
// Dumps the document, indented, as valid UTF-8 (invalid bytes replaced).
std::string dump_document(const json& document);

// "tolvane VERSION (libtolvane VERSION)" and a line feed.
std::string version_text();

// Where the archive ends, as the library tells it once the walk is over
// (its trailer included); -1 when it cannot.
std::int64_t archive_end(const tolvane_reader* reader);

}  // namespace tolvane
