#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvane {

// A JSON document written as it is made: containers are opened and closed
// by hand and each value is dumped on its own, so memory holds one value at
// a time however many entries a listing has. The text is the same as
// nlohmann's dump(2) of the whole document would be.
class json_stream {
public:
    using sink = std::function<void(std::string_view)>;
    explicit json_stream(sink write) : write_(std::move(write)) {}
    json_stream(const json_stream&) = delete;
    json_stream& operator=(const json_stream&) = delete;

    // An object or array: at the top, as an element of the array being
    // written, or as the member `key` of the object being written.
    void begin_object(std::string_view key = {});
    void begin_array(std::string_view key = {});
    // A member of the object being written.
    void member(std::string_view key, const nlohmann::ordered_json& value);
    // An element of the array being written.
    void element(const nlohmann::ordered_json& value);
    // Closes the innermost open container; the document's last one ends the line.
    void end();

private:
    struct level {
        bool array;
        bool empty = true;
    };
    void start_item(std::string_view key);
    void open(bool array, std::string_view key);

    sink write_;
    std::vector<level> open_;
};

}  // namespace tolvane
