/*
 * Feeds a json_stream the same document that nlohmann holds as a value, gathers the text its
 * callback receives into one string, and compares that with a two-space dump plus a final newline.
 * Each begin call needs its own end, and the newline is expected once the outermost object is
 * closed.
 */
#include <gtest/gtest.h>

#include <string>

#include "tolvane/json_stream.h"

namespace tolvane {
namespace {

using json = nlohmann::ordered_json;

// The document written piece by piece is the text nlohmann's dump(2) gives
// for the whole of it, empty containers and odd strings included.
TEST(json_stream, WritesWhatADumpOfTheWholeDocumentWould) {
    // Mixes a tab, an escape byte, quotes and a backslash, which JSON must escape, with two bytes
    // that are not valid UTF-8.
    const std::string odd = "tab\there \x1b[2J \xff\xfe \"quoted\" \\";
    json whole;
    whole["tolvane_json"] = 1;
    whole["archives"] = json::array();
    json first;
    first["path"] = "a.tol";
    first["entries"] = json::array({json{{"index", 0}, {"name", odd}, {"method", nullptr}},
                                    json{{"index", 1}, {"nested", json{{"list", {1, 2}}, {"empty", json::object()}}}}});
    first["status"] = "ok";
    first["unmatched_patterns"] = {"*.txt"};
    json second;
    second["path"] = "b.tol";
    second["entries"] = json::array();
    whole["archives"].push_back(first);
    whole["archives"].push_back(second);
    whole["archives"].push_back(json{{"path", "c"}, {"status", "error"}});
    // The replace handler is needed for the odd name: the default strict one throws on bytes 0xff
    // and 0xfe.
    const std::string expected = whole.dump(2, ' ', false, json::error_handler_t::replace) + "\n";

    std::string got;
    json_stream out([&](std::string_view text) { got += text; });
    out.begin_object();
    out.member("tolvane_json", 1);
    out.begin_array("archives");
    out.begin_object();
    out.member("path", "a.tol");
    out.begin_array("entries");
    for (const json& e : first["entries"]) out.element(e);
    out.end();
    out.member("status", "ok");
    out.member("unmatched_patterns", first["unmatched_patterns"]);
    out.end();
    out.begin_object();
    out.member("path", "b.tol");
    out.begin_array("entries");
    out.end();
    out.end();
    // A whole object given as one element must be indented like those opened by hand.
    out.element(json{{"path", "c"}, {"status", "error"}});
    out.end();
    out.end();
    EXPECT_EQ(got, expected);
}

TEST(json_stream, EmptyDocumentAndEmptyArray) {
    std::string got;
    json_stream out([&](std::string_view text) { got += text; });
    out.begin_object();
    out.begin_array("archives");
    out.end();
    out.end();
    json empty;
    empty["archives"] = json::array();
    EXPECT_EQ(got, empty.dump(2) + "\n");
}

}  // namespace
}  // namespace tolvane
