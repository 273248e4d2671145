/* The interface from C99: compiled with -std=c99 -pedantic -Werror, it reads
 * an archive built here byte by byte (a stored file, a compressed one, a
 * display member) and checks every entry and byte, then a damaged copy. */
#include <stdio.h>
#include <string.h>

#include "tolvane.h"

static int failures = 0;

#define CHECK(condition)                                                   \
    do {                                                                   \
        if (!(condition)) {                                                \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                    \
        }                                                                  \
    } while (0)

/* "Tolvane10", end offset, kind; then three entries. */
static const unsigned char archive[] = {
    'T', 'o', 'l', 'v', 'a', 'n', 'e', '1', '0', 59, 0, 0, 0, 'P',
    /* stored file "HI", time 1000, "hi\n" */
    0xE8, 0x03, 0, 0, 3, 0, 0, 0, 'H', 'I', '\n', 'N', 'h', 'i', '\n',
    /* compressed file "AB", time -1, the codes 65 66 259 261 258: ABABABA */
    0xFF, 0xFF, 0xFF, 0xFF, 6, 0, 0, 0, 'A', 'B', '\n', 'L', 0x20, 0x90, 0xA0, 0x70, 0x58, 0x10,
    /* stored display member "D", "x" */
    0, 0, 0, 0, 1, 0, 0, 0, 'D', '\n', 'd', 'x'};

struct expected {
    const char *name;
    tolvane_kind kind;
    tolvane_method method;
    int32_t time_stamp;
    const char *bytes;
};

static void read_all(const unsigned char *data, size_t size, const struct expected *want, size_t count,
                     tolvane_status last) {
    tolvane_reader *reader = NULL;
    tolvane_entry entry;
    tolvane_status s;
    size_t i = 0;
    CHECK(tolvane_open_memory(&reader, data, size) == TOLVANE_OK);
    while ((s = tolvane_next(reader, &entry)) == TOLVANE_OK) {
        char bytes[64];
        size_t length = 0;
        size_t got = 0;
        CHECK(i < count);
        if (i >= count) break;
        CHECK(entry.name_length == strlen(want[i].name));
        CHECK(memcmp(entry.name, want[i].name, entry.name_length) == 0);
        CHECK(entry.kind == want[i].kind);
        CHECK(entry.method == want[i].method);
        CHECK(entry.time_stamp == want[i].time_stamp);
        /* Two bytes at a time. */
        while ((s = tolvane_read(reader, bytes + length, 2, &got)) == TOLVANE_OK && got > 0) length += got;
        CHECK(s == TOLVANE_OK);
        CHECK(length == strlen(want[i].bytes));
        CHECK(memcmp(bytes, want[i].bytes, length) == 0);
        ++i;
    }
    CHECK(i == count);
    CHECK(s == last);
    if (last != TOLVANE_END) CHECK(strlen(tolvane_error(reader)) > 0);
    tolvane_close(reader);
}

int main(void) {
    const struct expected members[] = {{"HI", TOLVANE_FILE, TOLVANE_STORED, 1000, "hi\n"},
                                       {"AB", TOLVANE_FILE, TOLVANE_LZW, -1, "ABABABA"},
                                       {"D", TOLVANE_DISPLAY, TOLVANE_STORED, 0, "x"}};
    unsigned char damaged[sizeof archive];
    tolvane_reader *reader = NULL;

    CHECK(strcmp(tolvane_version(), TOLVANE_VERSION_STRING) == 0);
    CHECK(TOLVANE_VERSION_NUMBER == 10100);
    CHECK(sizeof archive == 59);
    read_all(archive, sizeof archive, members, 3, TOLVANE_END);

    /* Cut inside the third entry header: two entries, then damage. */
    memcpy(damaged, archive, sizeof archive);
    read_all(damaged, sizeof archive - 5, members, 2, TOLVANE_DAMAGED);

    CHECK(tolvane_open_memory(&reader, "not an archive", 14) == TOLVANE_NOT_ARCHIVE);
    tolvane_close(reader);
    {
        /* the 1.1 additions are declared for C too */
        tolvane_trailer trailer = TOLVANE_TRAILER_NONE;
        uint64_t end = 0;
        CHECK(TOLVANE_INVALID == 2 && TOLVANE_TRAILER_FULL == 2 && TOLVANE_DEFAULT_INNER_LIMIT == 64u << 20);
        CHECK(tolvane_get_archive_end(NULL, &end) == TOLVANE_MISUSE);
        CHECK(tolvane_get_trailer(NULL, &trailer) == TOLVANE_MISUSE);
    }
    CHECK(tolvane_crc32(0, "123456789", 9) == 0xCBF43926u);
    return failures == 0 ? 0 : 1;
}
