#include "tests/support/reference_expander.h"

namespace tol::reference {
namespace {

struct stream_end {
    std::string message;
};

// Delivers the stream in 4096-byte blocks, bit by bit, and says which of the
// two end-of-data messages applies when a bit beyond the data is needed.
class bit_reader {
public:
    explicit bit_reader(std::span<const unsigned char> stream) : stream_(stream) {}

    unsigned read(unsigned width) {
        unsigned code = 0;
        for (unsigned i = 0; i < width; ++i) code = code << 1 | bit();
        return code;
    }

private:
    unsigned bit() {
        const std::size_t byte = position_ / 8;
        if (byte >= stream_.size()) {
            // The data ended inside the last block read. The block reads
            // deliver 4096 bytes at a time: a stream whose length is a
            // non-zero multiple of 4096 ended on a full block.
            const bool full_blocks = !stream_.empty() && stream_.size() % 4096 == 0;
            throw stream_end{full_blocks ? "End of data\n" : "Premature end of data\n"};
        }
        const unsigned value = stream_[byte] >> (7 - position_ % 8) & 1;
        ++position_;
        return value;
    }

    std::span<const unsigned char> stream_;
    std::size_t position_ = 0;
};

}  // namespace

expansion expand(std::span<const unsigned char> stream, string_table& table) {
    expansion result;
    bit_reader reader(stream);
    try {
        unsigned width = 9;
        unsigned next_free = 259;
        unsigned previous = reader.read(9);
        unsigned char first = static_cast<unsigned char>(previous);
        result.output.push_back(first);
        for (;;) {
            const unsigned code = reader.read(width);
            if (code == 258) return result;
            if (code == 256) {
                width = 9;
                previous = reader.read(9);
                first = static_cast<unsigned char>(previous);
                result.output.push_back(first);
                next_free = 259;
                continue;
            }
            std::vector<unsigned char> stack;  // last character first
            unsigned walk = code;
            if (code >= next_free) {
                stack.push_back(first);
                walk = previous;
            }
            while (walk > 255) {
                stack.push_back(table.suffix[walk]);
                walk = table.prefix[walk];
                if (stack.size() > 4000) throw stream_end{"Stack overflow in expansion\n"};
            }
            stack.push_back(static_cast<unsigned char>(walk));
            if (stack.size() > 4000) throw stream_end{"Stack overflow in expansion\n"};
            first = stack.back();
            result.output.insert(result.output.end(), stack.rbegin(), stack.rend());
            if (next_free <= 4094) {
                table.prefix[next_free] = static_cast<std::uint16_t>(previous);
                table.suffix[next_free] = first;
                ++next_free;
                width = next_free >= 2048 ? 12 : next_free >= 1024 ? 11 : next_free >= 512 ? 10 : 9;
            }
            previous = code;
        }
    } catch (const stream_end& end) {
        result.failure = end.message;
    }
    return result;
}

}  // namespace tol::reference
