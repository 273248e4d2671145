/*
 * list_extract: lists or extracts a Tolvane archive through libtolvane.
 *
 *     list_extract ARCHIVE       one line per member, as tolist prints it
 *     list_extract -x ARCHIVE    writes the file members into the current
 *                                directory and the display members to
 *                                standard output
 *
 * Build it with
 *     cc -std=c99 list_extract.c $(pkg-config --cflags --libs tolvane)
 *
 * Copyright (c) 2026 the Tolvane developers. MIT licence.
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <tolvane.h>

static const char *program = "list_extract";

/* A name from the archive, shown with each control byte as ^X, so that it
 * cannot move the cursor or recolour the terminal. */
static void put_name(FILE *out, const unsigned char *name, size_t length) {
    size_t i;
    for (i = 0; i < length; ++i) {
        if (name[i] < 0x20 || name[i] == 0x7f) {
            putc('^', out);
            putc(name[i] ^ 0x40, out);
        } else {
            putc(name[i], out);
        }
    }
}

static void list_entry(const tolvane_entry *entry) {
    char when[32] = "";
    const time_t stamp = entry->time_stamp;
    struct tm local;
    size_t shown = entry->name_length;
    const char *kind = "            ";
    switch (entry->code) {
    case 'L': kind = "(compressed)"; break;
    case 'D': case 'd': kind = "(display)   "; break;
    default: break;
    }
    if (localtime_r(&stamp, &local) != NULL)
        strftime(when, sizeof when, "%a %b %d %H:%M:%S %Y", &local);
    put_name(stdout, entry->name, entry->name_length);
    for (; shown < 14; ++shown) putchar(' ');
    printf(" %7ld bytes %s %s\n", (long)entry->stored_length, kind, when);
}

/* A name that can only mean a new file in this directory: not empty, no
 * separator, not "." or "..", no control byte. */
static int is_plain_name(const unsigned char *name, size_t length) {
    size_t i;
    if (length == 0 || (length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.'))
        return 0;
    for (i = 0; i < length; ++i)
        if (name[i] == '/' || name[i] == '\\' || name[i] < 0x20 || name[i] == 0x7f) return 0;
    return 1;
}

/* One buffer for every member: a program has one reader at a time here. */
static unsigned char buffer[65536];

static int write_all(int fd, const unsigned char *bytes, size_t size) {
    while (size > 0) {
        const ssize_t wrote = write(fd, bytes, size);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            fprintf(stderr, "%s: cannot write: %s\n", program, strerror(errno));
            return 1;
        }
        bytes += wrote;
        size -= (size_t)wrote;
    }
    return 0;
}

/* Reads the next piece of the current member into buffer; 0 when all went
 * well (*got is 0 at the member's end). */
static tolvane_status last_read;

static int read_piece(tolvane_reader *reader, size_t *got, const char *archive) {
    last_read = tolvane_read(reader, buffer, sizeof buffer, got);
    if (last_read == TOLVANE_OK) return 0;
    fprintf(stderr, "%s: %s: %s\n", program, archive, tolvane_error(reader));
    return 1;
}

/* Copies the rest of the current member to fd; 0 when all went well. */
static int copy_member(tolvane_reader *reader, int fd, const char *archive) {
    size_t got;
    do {
        if (read_piece(reader, &got, archive) || write_all(fd, buffer, got)) return 1;
    } while (got > 0);
    return 0;
}

/* Writes one file member into a new file of its name, never over or
 * through what is there already, and gives it the member's time. */
static int extract_file(tolvane_reader *reader, const tolvane_entry *entry, const char *archive) {
    char name[256];
    struct timespec times[2];
    size_t got;
    int fd, failed;
    if (!is_plain_name(entry->name, entry->name_length) || entry->name_length >= sizeof name) {
        fprintf(stderr, "%s: skipping ", program);
        put_name(stderr, entry->name, entry->name_length);
        fprintf(stderr, ": not a plain file name\n");
        return 0; /* tolvane_next passes over what is not read */
    }
    memcpy(name, entry->name, entry->name_length);
    name[entry->name_length] = '\0';
    /* the first piece before the file: a member that fails at once leaves none */
    if (read_piece(reader, &got, archive)) return 1;
    fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        fprintf(stderr, "%s: cannot create %s: %s\n", program, name, strerror(errno));
        return 1;
    }
    failed = write_all(fd, buffer, got) || (got > 0 && copy_member(reader, fd, archive));
    /* tolex stages a compressed member whole before it expands it: one the
       archive cuts short leaves no file, although the library gives what
       its codes expand to before the end */
    if (failed && last_read == TOLVANE_DAMAGED && entry->method == TOLVANE_LZW) {
        close(fd);
        unlink(name);
        return 1;
    }
    times[0].tv_sec = times[1].tv_sec = entry->time_stamp;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    if (futimens(fd, times) != 0) {
        fprintf(stderr, "%s: cannot set the time of %s: %s\n", program, name, strerror(errno));
        failed = 1;
    }
    if (close(fd) != 0) {
        fprintf(stderr, "%s: cannot write %s: %s\n", program, name, strerror(errno));
        failed = 1;
    }
    return failed;
}

int main(int argc, char **argv) {
    const int extracting = argc == 3 && strcmp(argv[1], "-x") == 0;
    const char *archive;
    tolvane_reader *reader = NULL;
    tolvane_entry entry;
    tolvane_status status;
    int fd, failed = 0;

    if (argc != 2 + extracting || (!extracting && argv[1][0] == '-')) {
        fprintf(stderr, "usage: %s [-x] ARCHIVE\n", program);
        return 2;
    }
    archive = argv[1 + extracting];
    fd = open(archive, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "%s: %s: %s\n", program, archive, strerror(errno));
        return 1;
    }
    status = tolvane_open_fd(&reader, fd);
    if (status != TOLVANE_OK) {
        fprintf(stderr, "%s: %s: %s\n", program, archive,
                reader != NULL ? tolvane_error(reader) : tolvane_status_text(status));
        if (reader != NULL) tolvane_close(reader);
        close(fd);
        return 1;
    }
    while ((status = tolvane_next(reader, &entry)) == TOLVANE_OK) {
        if (!extracting) {
            list_entry(&entry);
        } else if (entry.kind == TOLVANE_DISPLAY) {
            fflush(stdout);
            failed |= copy_member(reader, STDOUT_FILENO, archive);
        } else {
            failed |= extract_file(reader, &entry, archive);
        }
    }
    if (status != TOLVANE_END) {
        fprintf(stderr, "%s: %s: %s\n", program, archive, tolvane_error(reader));
        failed = 1;
    }
    tolvane_close(reader);
    close(fd);
    if (fflush(stdout) != 0) failed = 1;
    return failed;
}
