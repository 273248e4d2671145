#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libtolvane/tolvane.h"
#include "tests/support/archive_writer.h"

// Reading whole archives through the C interface, for the tests.
namespace tol::test {

struct read_member {
    std::string name;
    tolvane_kind kind = TOLVANE_FILE;
    tolvane_method method = TOLVANE_STORED;
    std::int32_t stored_length = 0;
    std::int32_t time_stamp = 0;
    std::int64_t header_offset = 0;
    std::int64_t data_offset = 0;
    unsigned char code = 0;
    std::string bytes;                    // what the reads gave, the good bytes of a failed one included
    tolvane_status status = TOLVANE_OK;   // how reading it ended
    std::string error;                    // tolvane_error after a failed read
};

struct read_archive {
    tolvane_status open_status = TOLVANE_OK;
    std::vector<read_member> members;
    tolvane_status end_status = TOLVANE_OK;  // what the last tolvane_next said
    std::string end_error;
};

struct read_options {
    bool text = false;
    bool verify = false;
    std::uint64_t member_limit = 0;
    std::uint64_t total_limit = 0;
    std::size_t chunk = 5000;  // bytes asked for per read
    bool read = true;          // read every member, or only walk the entries
    bool blocks = false;       // with tolvane_read_block instead of tolvane_read
};

// Walks an open reader to its end, reading every member; closes it.
read_archive walk_reader(tolvane_reader* reader, tolvane_status open_status, const read_options& options = {});
read_archive read_memory(const writer::bytes& archive, const read_options& options = {});

}  // namespace tol::test
