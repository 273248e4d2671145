// make_compressed_archive: writes an archive of one compressed member, coded
// by an encoder other than tolpack's, so that the extractor is also timed on
// code streams its own packer did not make.
//
//   make_compressed_archive ARCHIVE FILE never|full|ratio|N
//
// never: no clear code (the table freezes once full); full: a clear code
// whenever the table fills; N: a clear code every N codes (these three by
// the test writer's encoder); ratio: compress(1)'s rule, by the encoder
// below: once the table is full, the compression ratio so far is looked at
// every 10,000 input bytes, and a clear code goes out when it has not
// improved since the last look. The member is named after FILE's last
// component.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tests/support/archive_writer.h"

namespace {

constexpr std::uint16_t clear_code = 256;
constexpr std::uint16_t end_code = 258;
constexpr unsigned first_string_code = 259;
constexpr unsigned last_string_code = 4094;
constexpr std::size_t check_gap = 10000;

// The codes of `data` with compress(1)'s clearing rule, end code included.
// The table maps (string code, next byte) to the code of the longer
// string; a generation number empties it at a clear code.
std::vector<std::uint16_t> codes_clearing_on_ratio(std::span<const unsigned char> data) {
    std::vector<std::uint32_t> table(4096 * 256, 0);
    std::uint32_t generation = 1;
    std::vector<std::uint16_t> codes;
    unsigned next_code = first_string_code;
    unsigned since_clear = 0;  // codes since the last clear code, for their widths
    std::uint64_t bits_out = 0;
    std::size_t checkpoint = check_gap;
    std::uint64_t best_ratio = 0;
    unsigned current = data[0];
    const auto emit = [&](unsigned code) {
        codes.push_back(static_cast<std::uint16_t>(code));
        bits_out += tol::writer::code_width(++since_clear);
    };
    for (std::size_t i = 1; i < data.size(); ++i) {
        const unsigned char c = data[i];
        const std::uint32_t slot = table[current * 256 + c];
        if (slot >> 16 == generation) {
            current = slot & 0xFFFF;
            continue;
        }
        emit(current);
        if (next_code <= last_string_code) {
            table[current * 256 + c] = generation << 16 | next_code++;
        } else if (i >= checkpoint) {
            checkpoint = i + check_gap;
            const std::uint64_t ratio = (static_cast<std::uint64_t>(i) << 8) / (bits_out / 8 + 1);
            if (ratio > best_ratio) {
                best_ratio = ratio;
            } else {
                best_ratio = 0;
                emit(clear_code);
                since_clear = 0;
                ++generation;
                next_code = first_string_code;
            }
        }
        current = c;
    }
    emit(current);
    codes.push_back(end_code);
    return codes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("Usage: make_compressed_archive ARCHIVE FILE never|full|ratio|N\n", stderr);
        return 2;
    }
    const std::string policy = argv[3];
    tol::writer::compress_options options;
    if (policy == "full") {
        options.clear_when_full = true;
    } else if (policy != "never" && policy != "ratio") {
        char* end = nullptr;
        const unsigned long interval = std::strtoul(policy.c_str(), &end, 10);
        if (*end != '\0' || interval == 0 || interval > 100000) {
            std::fprintf(stderr, "make_compressed_archive: bad policy %s\n", argv[3]);
            return 2;
        }
        options.clear_interval = static_cast<unsigned>(interval);
    }
    std::ifstream in(argv[2], std::ios::binary);
    const tol::writer::bytes contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) {
        std::fprintf(stderr, "make_compressed_archive: cannot read %s\n", argv[2]);
        return 1;
    }
    std::string name = argv[2];
    if (const std::size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    if (contents.empty()) {
        std::fprintf(stderr, "make_compressed_archive: %s is empty\n", argv[2]);
        return 1;
    }
    tol::writer::archive a;
    if (policy == "ratio") {
        const std::vector<std::uint16_t> codes = codes_clearing_on_ratio(contents);
        a.members.push_back({name, 'L', 700000000, tol::writer::pack_codes(codes), std::nullopt, true});
    } else {
        a.members.push_back(tol::writer::compressed_file(name, contents, 700000000, options));
    }
    const tol::writer::bytes file = tol::writer::build(a);
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "make_compressed_archive: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
