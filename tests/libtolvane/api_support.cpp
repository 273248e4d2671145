/*
 * Drives a reader from open status to close and copies what it yields into plain structs that
 * outlive it. Every member is recorded, even one whose read failed, and the walk then goes on to
 * the next entry. Failures land in the result as status and text for the calling test to judge.
 */
#include "tests/libtolvane/api_support.h"

#include <gtest/gtest.h>

namespace tol::test {

read_archive walk_reader(tolvane_reader* reader, tolvane_status open_status, const read_options& options) {
    read_archive result;
    result.open_status = open_status;
    if (open_status != TOLVANE_OK) {
        // A failed open frees what it took: the status alone says why.
        EXPECT_EQ(reader, nullptr) << "a reader left after a failed open";
        result.end_error = tolvane_status_text(open_status);
        tolvane_close(reader);
        return result;
    }
    // Modes and limits are set before the first tolvane_next, so they hold for the whole walk.
    tolvane_set_text_mode(reader, options.text ? 1 : 0);
    tolvane_set_verify(reader, options.verify ? 1 : 0);
    tolvane_set_limits(reader, options.member_limit, options.total_limit);
    std::vector<unsigned char> buffer(options.chunk);
    tolvane_entry entry;
    tolvane_status s;
    while ((s = tolvane_next(reader, &entry)) == TOLVANE_OK) {
        read_member m;
        m.name.assign(reinterpret_cast<const char*>(entry.name), entry.name_length);
        m.kind = entry.kind;
        m.method = entry.method;
        m.stored_length = entry.stored_length;
        m.time_stamp = entry.time_stamp;
        m.header_offset = entry.header_offset;
        m.data_offset = entry.data_offset;
        m.code = entry.code;
        if (options.read && options.blocks) {
            const void* block = nullptr;
            std::size_t got = 0;
            // An OK status with got at 0 ends the member; a failing call also leaves the loop,
            // before its bytes are appended.
            while ((m.status = tolvane_read_block(reader, &block, &got)) == TOLVANE_OK && got > 0)
                m.bytes.append(static_cast<const char*>(block), got);
            if (m.status != TOLVANE_OK) {
                if (got > 0) m.bytes.append(static_cast<const char*>(block), got);
                m.error = tolvane_error(reader);
            }
        } else if (options.read) {
            std::size_t got = 0;
            while ((m.status = tolvane_read(reader, buffer.data(), buffer.size(), &got)) == TOLVANE_OK && got > 0)
                m.bytes.append(reinterpret_cast<const char*>(buffer.data()), got);
            if (m.status != TOLVANE_OK) {
                // The failing call's got bytes are still in buffer, so a member that breaks midway
                // keeps its good prefix.
                m.bytes.append(reinterpret_cast<const char*>(buffer.data()), got);
                m.error = tolvane_error(reader);
            }
        }
        result.members.push_back(std::move(m));
    }
    result.end_status = s;
    // The text is fetched before tolvane_close, since it is asked of the reader. TOLVANE_END
    // leaves end_error empty.
    if (s != TOLVANE_END) result.end_error = tolvane_error(reader);
    tolvane_close(reader);
    return result;
}

read_archive read_memory(const writer::bytes& archive, const read_options& options) {
    tolvane_reader* reader = nullptr;
    const tolvane_status s = tolvane_open_memory(&reader, archive.data(), archive.size());
    return walk_reader(reader, s, options);
}

}  // namespace tol::test
