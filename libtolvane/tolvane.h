/*
 * tolvane.h: reading Tolvane archives from C and C++.
 *
 * Copyright (c) 2026 the Tolvane developers. MIT licence.
 *
 * A reader walks the entries of one archive, a plain one, a concatenated one
 * (whose entries are those of its inner archive) or a self-extracting file
 * (the archive after the stub), and hands out each member's bytes exactly as
 * tolex writes them. It prints nothing, never ends the process and keeps no
 * global state: distinct readers may be used on distinct threads at once.
 * Every call returns a status; tolvane_error() gives the last failure in
 * words.
 *
 * The bytes are those tolex writes into a member's file: a stored member's
 * data, a compressed member's expansion, with the string table carried from
 * member to member as in a run of tolex (exactly so for members read to
 * their end or not at all; one left halfway leaves the table where its
 * expansion stopped). Display members come as stored or expanded: tolex
 * shows them on its standard output, which writes each line feed as CR LF;
 * the reader does not, and text mode leaves them alone.
 *
 * The usual loop:
 *
 *     tolvane_reader *r;
 *     tolvane_entry e;
 *     if (tolvane_open_fd(&r, fd) != TOLVANE_OK) ...;
 *     while ((s = tolvane_next(r, &e)) == TOLVANE_OK) {
 *         while ((s = tolvane_read(r, buf, sizeof buf, &got)) == TOLVANE_OK && got > 0)
 *             consume(buf, got);
 *         if (s != TOLVANE_OK) ...;    (the member is damaged: tolvane_error(r))
 *     }
 *     if (s != TOLVANE_END) ...;       (the archive is damaged)
 *     tolvane_close(r);
 */
#ifndef TOLVANE_H
#define TOLVANE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TOLVANE_VERSION_MAJOR 1
#define TOLVANE_VERSION_MINOR 1
#define TOLVANE_VERSION_PATCH 0
#define TOLVANE_VERSION_STRING "1.1.0"
#define TOLVANE_VERSION_NUMBER \
    (TOLVANE_VERSION_MAJOR * 10000 + TOLVANE_VERSION_MINOR * 100 + TOLVANE_VERSION_PATCH)

/* The library's own version, "1.1.0": may differ from the header's. */
const char *tolvane_version(void);

typedef struct tolvane_reader tolvane_reader;

typedef enum {
    TOLVANE_OK = 0,
    TOLVANE_END = 1,           /* tolvane_next: no entry is left */
    TOLVANE_NOT_ARCHIVE = -1,  /* no archive header where one was looked for */
    TOLVANE_DAMAGED = -2,      /* the archive ends early, holds a negative length or an invalid entry code */
    TOLVANE_BAD_DATA = -3,     /* a code stream cannot be expanded ("Premature end of data", ...) */
    TOLVANE_LIMIT = -4,        /* a limit set with tolvane_set_limits would be passed */
    TOLVANE_IO = -5,           /* reading or positioning the source failed */
    TOLVANE_NO_MEMORY = -6,
    TOLVANE_MISUSE = -7,       /* a null argument, a call out of order */
    TOLVANE_CHECKSUM = -8      /* a member's bytes differ from the integrity trailer's CRC-32 */
} tolvane_status;

/* A short fixed text for a status ("damaged archive", ...). */
const char *tolvane_status_text(tolvane_status status);

typedef enum {
    TOLVANE_FILE = 0,
    TOLVANE_DISPLAY = 1,
    TOLVANE_INVALID = 2        /* (1.1) an entry code that is none of 'L', 'N', 'D', 'd' */
} tolvane_kind;
typedef enum { TOLVANE_STORED = 0, TOLVANE_LZW = 1 } tolvane_method;
typedef enum {
    TOLVANE_PLAIN = 0,
    TOLVANE_CONCATENATED = 1,
    TOLVANE_SELF_EXTRACTING = 2
} tolvane_format;

/*
 * One entry. For a plain or self-extracting archive the offsets count from
 * the start of the source. For a concatenated archive the entries are the
 * inner archive's, and their offsets count from the inner archive's first
 * byte (see tolvane_archive_info.inner_offset; for a compressed inner
 * archive, a byte of its expansion).
 */
typedef struct {
    const unsigned char *name; /* the stored bytes, valid until the next call */
    size_t name_length;
    tolvane_kind kind;
    tolvane_method method;
    int32_t stored_length;     /* as stored */
    int32_t time_stamp;        /* as stored: seconds since 1970-01-01 00:00:00 UTC */
    int64_t header_offset;     /* where the entry header begins */
    int64_t data_offset;       /* where the member's data begins */
    unsigned char code;        /* the entry code as stored: 'L', 'N', 'D', 'd', or another byte, which
                                  reading reports as TOLVANE_DAMAGED ("Invalid file code X") */
} tolvane_entry;

typedef struct {
    tolvane_format format;
    int64_t offset;            /* the archive base: where the archive header begins */
    int32_t end_offset;        /* as stored in the archive header */
    int64_t reading_limit;     /* where the walk over the entries stops (a 32-bit sum, as tolex takes it);
                                  for a concatenated archive the inner archive's end offset, counted as
                                  its entries' offsets are */
    /* Concatenated archives: the inner archive, the first member. */
    int inner_compressed;      /* 1 when the inner archive is LZW-compressed */
    int64_t inner_offset;      /* where the inner archive's data begins in the source */
    int32_t inner_stored_length;
    /* Integrity trailer (written by tolpack after the archive's last byte; doc/integrity-trailer.md). */
    int has_checksums;         /* 1 when this archive's trailer was found and fits it (see tolvane_get_trailer) */
    uint32_t checksum_count;   /* members it covers */
} tolvane_archive_info;

/*
 * A source of bytes. read returns the bytes read (0 at the end, -1 on
 * failure); seek moves to an absolute offset and returns it (-1 on
 * failure), and may be NULL for a source that only reads forward; size
 * returns the source's length, or -1 when it is unknown, and may be NULL.
 * A source read forward has its first 64 KiB kept (to find an archive after
 * a self-extracting stub), is never asked to go back, and has its trailer
 * read after the last entry (see tolvane_get_late_mismatch).
 */
typedef struct {
    int64_t (*read)(void *opaque, void *buffer, size_t size);
    int64_t (*seek)(void *opaque, int64_t offset);
    int64_t (*size)(void *opaque);
} tolvane_io;

/* Where to look for the archive: TOLVANE_DETECT finds it at offset 0 or after a self-extracting stub. */
#define TOLVANE_DETECT (-1)

/* The data must stay valid and unchanged until tolvane_close. */
tolvane_status tolvane_open_memory(tolvane_reader **reader, const void *data, size_t size);
/*
 * The caller keeps and closes fd. A regular file is read with pread, its
 * position untouched; anything else (a pipe, a socket) is read forward from
 * where it stands, and offsets count from there.
 */
tolvane_status tolvane_open_fd(tolvane_reader **reader, int fd);
tolvane_status tolvane_open_io(tolvane_reader **reader, const tolvane_io *io, void *opaque);
/* The same, with the archive header at `offset` (or TOLVANE_DETECT). */
tolvane_status tolvane_open_memory_at(tolvane_reader **reader, const void *data, size_t size, int64_t offset);
tolvane_status tolvane_open_fd_at(tolvane_reader **reader, int fd, int64_t offset);
tolvane_status tolvane_open_io_at(tolvane_reader **reader, const tolvane_io *io, void *opaque, int64_t offset);

/*
 * When an open fails, everything it took is freed and *reader is NULL
 * (since 1.1); the status says why.
 *
 * Of a concatenated archive, the open reads the header and the first entry
 * header; the inner archive itself (expanded into memory when compressed,
 * under the limits set by then) is taken at the first tolvane_next or
 * tolvane_get_info, which give its failures: TOLVANE_DAMAGED when its first
 * member is a display member ("the first member of this concatenated
 * archive gives no inner archive file"; tolex shows that member before it
 * stops) or the inner archive has no whole header.
 */

tolvane_status tolvane_get_info(const tolvane_reader *reader, tolvane_archive_info *info);

/* Options; each takes effect from the next entry on. */
/* Text mode: every line feed of a file member becomes CR LF, as tolex -u writes it (not a member
   named exactly "Tolvane.cat", not a display member). */
tolvane_status tolvane_set_text_mode(tolvane_reader *reader, int on);
/*
 * Caps on the bytes one member and all members together may expand to; 0:
 * none. They count the member's bytes before text mode. A read hands out
 * bytes up to the cap, then gives TOLVANE_LIMIT, only when a byte past it
 * exists. The member cap (or else the total) also holds a compressed inner
 * archive, which is expanded into memory.
 */
tolvane_status tolvane_set_limits(tolvane_reader *reader, uint64_t member_bytes, uint64_t total_bytes);
/*
 * (1.1) The cap on a compressed inner archive held in memory when no member
 * limit is set: 64 MiB. Past the cap (or the member limit), TOLVANE_LIMIT.
 * The inner archive is expanded at the first tolvane_next or
 * tolvane_get_info, so limits set before then apply to it.
 */
#define TOLVANE_DEFAULT_INNER_LIMIT ((uint64_t)64 << 20)
/*
 * With a trailer present, compare each member read to its end with its
 * CRC-32, and (the full trailer) its entry header before its first byte
 * (default: off). A trailer of this archive that does not fit it makes
 * tolvane_next give TOLVANE_DAMAGED in place of TOLVANE_END.
 */
tolvane_status tolvane_set_verify(tolvane_reader *reader, int on);

/* The next entry; TOLVANE_END after the last. Skips what was not read of the previous one. */
tolvane_status tolvane_next(tolvane_reader *reader, tolvane_entry *entry);
/*
 * Up to `size` bytes (at least 1) of the current member; *got is 0 at the
 * member's end. On a failure *got holds the bytes that were still good, and
 * the member gives nothing more (every later read gives the same status);
 * tolvane_next then goes on to the next entry where the archive still has
 * one. A member of an archive that ends inside its data gives every byte
 * there is (for a compressed one, what its codes expand to before the end;
 * tolex, which stages such a member, writes none of it), then
 * TOLVANE_DAMAGED. An invalid entry code gives TOLVANE_DAMAGED ("Invalid
 * file code X").
 */
tolvane_status tolvane_read(tolvane_reader *reader, void *buffer, size_t size, size_t *got);
/*
 * The same without a copy where the reader can: *block points at the next
 * *size bytes of the current member where the reader holds them (the
 * expanded window, the caller's memory), valid until the next call on the
 * reader; *size is 0 at the member's end. Text mode and stored members read
 * from a descriptor or callbacks come through a buffer of the reader's.
 * Statuses as for tolvane_read; may be mixed with it.
 */
tolvane_status tolvane_read_block(tolvane_reader *reader, const void **block, size_t *size);
/* The bytes of the current member given out so far (binary, before text mode). */
uint64_t tolvane_member_position(const tolvane_reader *reader);
/* The CRC-32 the trailer holds for the current entry; TOLVANE_END when there is none. */
tolvane_status tolvane_entry_checksum(const tolvane_reader *reader, uint32_t *crc);

/*
 * (1.1) Where the archive ends: the larger of base + end offset and the last
 * entry's end, and past the integrity trailer where one follows. Valid once
 * tolvane_next has returned TOLVANE_END; before that, for a seekable source,
 * from the walk made at open; read forward, TOLVANE_MISUSE until the end.
 */
tolvane_status tolvane_get_archive_end(const tolvane_reader *reader, uint64_t *end);

/* (1.1) The integrity trailer as the reader found it. */
typedef enum {
    TOLVANE_TRAILER_NONE = 0,      /* no trailer */
    TOLVANE_TRAILER_CONTENTS = 1,  /* old marker: covers the members' contents only */
    TOLVANE_TRAILER_FULL = 2       /* new marker: contents, each entry's header, the archive's length */
} tolvane_trailer;
/*
 * TOLVANE_DAMAGED (tolvane_error: "the integrity trailer does not fit the
 * archive: ...") when a trailer that belongs to this archive does not fit
 * its walk; *trailer is then the kind of that trailer.
 */
tolvane_status tolvane_get_trailer(const tolvane_reader *reader, tolvane_trailer *trailer);
/*
 * (1.1) Read forward with verification on, the trailer comes after the last
 * entry and is checked then: tolvane_next gives TOLVANE_CHECKSUM in place of
 * TOLVANE_END when a member delivered earlier differs from its CRC-32, and
 * tolvane_error names the member. This gives the index (0-based, in archive
 * order) of the i-th such member; TOLVANE_END past the last.
 */
tolvane_status tolvane_get_late_mismatch(const tolvane_reader *reader, size_t i, uint64_t *entry_index);

/* What the last failure was, in words ("Premature end of data", ...); "" when there was none.
   Valid until the next call on the reader. */
const char *tolvane_error(const tolvane_reader *reader);
void tolvane_close(tolvane_reader *reader);

/*
 * Finding archives inside a larger buffer (a disk image, a carved file).
 * From `start` on, the first offset where an archive header is followed by
 * a consistent entry walk. `end` is the larger of base + end offset and the
 * end of the last entry, and past the integrity trailer that follows (since
 * 1.1). Returns TOLVANE_END when none is left. To go on, pass start =
 * found.end (linear in the size searched on any input, as `tolvane scan`
 * goes) or found.offset + 1 (archives inside archives are found too, each
 * walk made again). The format is TOLVANE_CONCATENATED
 * for kind 'C', TOLVANE_SELF_EXTRACTING when a stub's size record before the
 * header says the stub ends there, else TOLVANE_PLAIN. The end may lie past
 * the buffer when the last member's data is cut off.
 */
typedef struct {
    int64_t offset;
    int64_t end;
    tolvane_format format;
} tolvane_extent;
tolvane_status tolvane_locate(const void *data, size_t size, size_t start, tolvane_extent *found);
/*
 * (1.1) The same over read callbacks, from offset `start` of the source: the
 * source is read in windows of bounded size (never whole), in time linear in
 * the size searched on any input. A forward-only source (seek NULL) is read
 * forward from where it stands, `start` counting from there, through a
 * bounded spool: the call finds the first archive and leaves the source
 * read past it (a caller that goes on must keep what it read, as `tolvane
 * scan` does for a pipe); there a walk is followed at most 4 MiB past its
 * archive's start, and one that goes further is taken as consistent.
 */
tolvane_status tolvane_locate_io(const tolvane_io *io, void *opaque, uint64_t start, tolvane_extent *found);

/* CRC-32 (ISO 3309, as the integrity trailer and tolex -x use it), continued from `crc` (0 to start). */
uint32_t tolvane_crc32(uint32_t crc, const void *data, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* TOLVANE_H */
