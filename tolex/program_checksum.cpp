/*
 * Computes the CRC-32 of a file and reports it on the console. The path overload passes on an
 * empty descriptor, which makes the other overload open the file by name. That one builds the
 * lookup table, reads to the end while printing dots, and finishes with the identification text
 * and the checksum.
 */
#include "tolex/program_checksum.h"

#include <array>
#include <cstdio>

#include "platform/fatal_error.h"
#include "platform/file.h"

namespace tol {
namespace {

constexpr const char* identification_text =
    "Tolvane File Compression/Archiving System\n"
    "Copyright (c) 2026 the Tolvane developers\n"
    "tolex v1.02";

std::array<std::uint32_t, 256> make_crc_table() {
    std::array<std::uint32_t, 256> table;
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t value = i;
        // Entry 128 shows the steps: seven plain shifts bring its one bit down to 1, and the
        // eighth step yields 0xEDB88320.
        for (int step = 0; step < 8; ++step) value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        table[i] = value;
    }
    return table;
}

}  // namespace

std::uint32_t program_checksum(const std::string& path, const console& io) {
    return program_checksum(own_executable{unique_fd(), path}, io);
}

std::uint32_t program_checksum(const own_executable& program, const console& io) {
    unique_fd opened;
    int fd = program.fd.get();
    if (!program.fd) {
        opened = open_file(program.name.c_str(), "rb");
        if (!opened) throw fatal_error("File " + program.name + " cannot be opened\n");
        fd = opened.get();
    }
    const std::array<std::uint32_t, 256> table = make_crc_table();

    fd_source file(fd);
    std::uint32_t crc = 0xFFFFFFFFu;
    unsigned char buffer[512];
    for (unsigned long reads = 0;; ++reads) {
        const std::size_t got = file.read(buffer, sizeof buffer);
        // Comes before the end check, so an empty file still gets one dot; 16384 bytes, taken in
        // 32 full reads, get two.
        if (reads % 32 == 0) io.out.put('.');
        if (got == 0) break;
        for (std::size_t i = 0; i < got; ++i) crc = table[(crc ^ buffer[i]) & 0xFF] ^ (crc >> 8);
    }
    io.out.put('\n');

    const std::uint32_t checksum = crc ^ 0xFFFFFFFFu;
    char hex[16];
    // Leading zeros are not printed: 0x00ab12cd comes out as ab12cd.
    std::snprintf(hex, sizeof hex, " %lx\n", static_cast<unsigned long>(checksum));
    io.out.print(identification_text);
    io.out.print(hex);
    return checksum;
}

}  // namespace tol
