/*
 * glue.c: the library's public C API as the page's Worker calls it.
 *
 * Copyright (c) 2026 the Tolvane developers. MIT licence.
 *
 * The file is never in the WebAssembly heap: every read goes to the
 * Worker's readAt(position, size), which slices the File and reads the slice
 * with FileReaderSync. Offsets and sizes cross into JavaScript as doubles
 * (exact up to 2^53), so no 64-bit integer crosses the boundary.
 */
#include <emscripten.h>
#include <stdlib.h>
#include <string.h>

#include "tolvane.h"

/* Copies up to `size` bytes at `position` of the chosen file into `buffer`;
   the count, 0 at the end, -1 when the read failed. */
EM_JS(double, web_read_file, (double position, void *buffer, size_t size), {
    const bytes = Module.readAt(position, size);
    if (bytes === null) return -1;
    HEAPU8.set(bytes, buffer);
    return bytes.length;
});

typedef struct {
    double position;
    double size;
} file_source;

static int64_t source_read(void *opaque, void *buffer, size_t size) {
    file_source *s = opaque;
    const double n = web_read_file(s->position, buffer, size);
    if (n < 0) return -1;
    s->position += n;
    return (int64_t)n;
}

static int64_t source_seek(void *opaque, int64_t offset) {
    file_source *s = opaque;
    if (offset < 0) return -1;
    s->position = (double)offset;
    return offset;
}

static int64_t source_size(void *opaque) { return (int64_t)((file_source *)opaque)->size; }

static const tolvane_io file_io = {source_read, source_seek, source_size};

/* One reader over the file, and the last entry it gave. */
typedef struct {
    file_source source;
    tolvane_reader *reader;
    tolvane_entry entry;
} web_session;

EMSCRIPTEN_KEEPALIVE web_session *web_open(double file_size, double offset, int *status) {
    web_session *w = calloc(1, sizeof *w);
    if (!w) {
        *status = TOLVANE_NO_MEMORY;
        return NULL;
    }
    w->source.size = file_size;
    *status = tolvane_open_io_at(&w->reader, &file_io, &w->source, (int64_t)offset);
    return w;
}

EMSCRIPTEN_KEEPALIVE void web_close(web_session *w) {
    if (!w) return;
    tolvane_close(w->reader);
    free(w);
}

EMSCRIPTEN_KEEPALIVE const char *web_error(const web_session *w) {
    return w && w->reader ? tolvane_error(w->reader) : "";
}

EMSCRIPTEN_KEEPALIVE const char *web_status_text(int status) { return tolvane_status_text((tolvane_status)status); }

EMSCRIPTEN_KEEPALIVE double web_position(const web_session *w) { return w->source.position; }

EMSCRIPTEN_KEEPALIVE int web_set_verify(web_session *w, int on) { return tolvane_set_verify(w->reader, on); }

/* The archive's fields into out[0..8]: format, offset, end offset, reading
   limit, inner compressed, inner offset, inner stored length, checksums,
   checksum count. The reader gives them from the archive header even when
   it cannot go on to the entries (its status then says why, as the walk
   will again). */
EMSCRIPTEN_KEEPALIVE int web_info(web_session *w, double *out) {
    tolvane_archive_info info;
    memset(&info, 0, sizeof info);
    const tolvane_status s = tolvane_get_info(w->reader, &info);
    out[0] = info.format;
    out[1] = (double)info.offset;
    out[2] = info.end_offset;
    out[3] = (double)info.reading_limit;
    out[4] = info.inner_compressed;
    out[5] = (double)info.inner_offset;
    out[6] = info.inner_stored_length;
    out[7] = info.has_checksums;
    out[8] = info.checksum_count;
    return s;
}

/* The trailer as the reader found it (once the walk is over): out[0] its
   kind; TOLVANE_DAMAGED when it belongs to the archive but does not fit it
   (web_error says how). */
EMSCRIPTEN_KEEPALIVE int web_trailer(const web_session *w, double *out) {
    tolvane_trailer trailer = TOLVANE_TRAILER_NONE;
    const tolvane_status s = tolvane_get_trailer(w->reader, &trailer);
    out[0] = trailer;
    return s;
}

/* The next entry's fields into out[0..8]: kind, method, stored length, time
   stamp, header offset, data offset, entry code, name length, name address
   (valid until the next call). */
EMSCRIPTEN_KEEPALIVE int web_next(web_session *w, double *out) {
    const tolvane_status s = tolvane_next(w->reader, &w->entry);
    if (s != TOLVANE_OK) return s;
    const tolvane_entry *e = &w->entry;
    out[0] = e->kind;
    out[1] = e->method;
    out[2] = e->stored_length;
    out[3] = e->time_stamp;
    out[4] = (double)e->header_offset;
    out[5] = (double)e->data_offset;
    out[6] = e->code;
    out[7] = (double)e->name_length;
    out[8] = (double)(uintptr_t)e->name;
    return TOLVANE_OK;
}

/* The next bytes of the current member where the reader holds them:
   out[0] their address, out[1] their count (0 at the member's end). */
EMSCRIPTEN_KEEPALIVE int web_read(web_session *w, double *out) {
    const void *block = NULL;
    size_t size = 0;
    const tolvane_status s = tolvane_read_block(w->reader, &block, &size);
    out[0] = (double)(uintptr_t)block;
    out[1] = (double)size;
    return s;
}

/* 1 when the trailer holds a CRC-32 for the current entry. */
EMSCRIPTEN_KEEPALIVE int web_has_checksum(const web_session *w) {
    uint32_t crc;
    return tolvane_entry_checksum(w->reader, &crc) == TOLVANE_OK;
}

/* Where the archive ends (once the walk is over): out[0]. */
EMSCRIPTEN_KEEPALIVE int web_archive_end(const web_session *w, double *out) {
    uint64_t end = 0;
    const tolvane_status s = tolvane_get_archive_end(w->reader, &end);
    out[0] = (double)end;
    return s;
}

/* The first archive from `start` on in a file of `file_size` bytes:
   out[0] its offset, out[1] its end, out[2] its format. */
EMSCRIPTEN_KEEPALIVE int web_locate(double file_size, double start, double *out) {
    file_source source = {0, file_size};
    tolvane_extent found;
    const tolvane_status s = tolvane_locate_io(&file_io, &source, (uint64_t)start, &found);
    if (s != TOLVANE_OK) return s;
    out[0] = (double)found.offset;
    out[1] = (double)found.end;
    out[2] = found.format;
    return TOLVANE_OK;
}
