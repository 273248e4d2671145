#include "tolvane/json_stream.h"

#include <string>

namespace tolvane {
namespace {

constexpr int indent_step = 2;

std::string dumped(const nlohmann::ordered_json& value, std::size_t depth) {
    std::string text = value.dump(indent_step, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // A dumped string holds no raw line feed, so each one starts a line of the
    // value, which moves in by the depth it is written at.
    // (built in place: g++ 12 at -O3 takes "\n" + std::string(n, ' ') for an overlapping copy)
    std::string line_start(1 + depth * indent_step, ' ');
    line_start[0] = '\n';
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + line_start.size()))
        text.replace(at, 1, line_start);
    return text;
}

}  // namespace

void json_stream::start_item(std::string_view key) {
    if (open_.empty()) return;
    level& inside = open_.back();
    std::string text = inside.empty ? "\n" : ",\n";
    inside.empty = false;
    text.append(open_.size() * indent_step, ' ');
    if (!inside.array) text += nlohmann::ordered_json(key).dump() + ": ";
    write_(text);
}

void json_stream::open(bool array, std::string_view key) {
    start_item(key);
    write_(array ? "[" : "{");
    open_.push_back({array});
}

void json_stream::begin_object(std::string_view key) { open(false, key); }

void json_stream::begin_array(std::string_view key) { open(true, key); }

void json_stream::member(std::string_view key, const nlohmann::ordered_json& value) {
    start_item(key);
    write_(dumped(value, open_.size()));
}

void json_stream::element(const nlohmann::ordered_json& value) {
    start_item({});
    write_(dumped(value, open_.size()));
}

void json_stream::end() {
    const level closed = open_.back();
    open_.pop_back();
    std::string text;
    if (!closed.empty) {
        text.assign(1 + open_.size() * indent_step, ' ');
        text[0] = '\n';
    }
    text += closed.array ? "]" : "}";
    if (open_.empty()) text += "\n";
    write_(text);
}

}  // namespace tolvane
