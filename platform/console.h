#pragma once

#include <concepts>
#include <new>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "platform/byte_stream.h"
#include "platform/fatal_error.h"
#include "platform/file.h"

namespace tol {

// The standard streams as the engine sees them. Standard output is a
// buffered text stream; standard error takes each message in one unbuffered
// write; standard input supplies the answers to the overwrite prompt.
struct console {
    out_stream& out;
    byte_sink& err;
    byte_source& in;
    // What begins each line say() writes ("tolvane: "); the DOS programs
    // write their messages whole and have none.
    std::string_view prefix = {};

    void error(std::string_view message) const {
        err.write(reinterpret_cast<const unsigned char*>(message.data()), message.size());
    }
    // One message line of a program that names itself: the prefix, the
    // message and a line feed, in one write.
    void say(std::string_view message) const {
        std::string line;
        line.reserve(prefix.size() + message.size() + 1);
        line.append(prefix).append(message).push_back('\n');
        error(line);
    }
};

// The sink under a program's standard output. A failed write does not stop
// the run: the sink remembers it, and the run reports it at the end.
template <typename Sink>
concept output_sink = std::derived_from<Sink, byte_sink> && requires(const Sink& sink) {
    { sink.failed() } -> std::convertible_to<bool>;
};

// What a program's console says in its own words, and whether its standard
// output is a text stream (the DOS programs) or passes bytes unchanged.
struct console_style {
    bool text_output = true;
    std::string_view out_of_memory = "Unable to allocate memory\n";
    std::string_view output_failed = "Cannot write standard output\n";
    std::string_view prefix = {};  // console::prefix
};

// A program's console over the sinks and the source it is given, with
// standard output buffered as a text stream unless the style says otherwise. The one place where a program
// body's end becomes an exit code, for the programs, the tests and the fuzz
// targets alike.
template <output_sink OutSink>
class program_console {
public:
    program_console(OutSink& out, byte_sink& err, byte_source& in, console_style style = {})
        : style_(style), out_sink_(out), out_(out, style.text_output), console_{out_, err, in, style.prefix} {}
    program_console(const program_console&) = delete;
    program_console& operator=(const program_console&) = delete;

    const tol::console& get() const { return console_; }

    // Runs a program body and returns the exit code. A fatal_error becomes
    // its message on standard error and exit code 1; so does running out of
    // memory ("Unable to allocate memory\n"). Whatever was written to
    // standard output before still goes out. A failed write to standard
    // output, found at the end, also makes the exit code 1, unless the body
    // has already reported it through check_output().
    template <typename Body>
    int run(Body&& body) {
        int code;
        try {
            code = body(console_);
        } catch (const fatal_error& e) {
            code = fail(e.message());
        } catch (const std::bad_alloc&) {
            code = fail(style_.out_of_memory);
        }
        out_.flush();
        if (out_sink_.failed() && !output_reported_) code = fail(style_.output_failed);
        return code;
    }

    // Drains standard output and throws the failure message when any write
    // to it has failed: for a body that must know before it commits its work.
    void check_output() {
        out_.flush();
        if (!out_sink_.failed()) return;
        output_reported_ = true;
        throw fatal_error(std::string(style_.output_failed));
    }

private:
    int fail(std::string_view message) const {
        console_.error(message);
        return 1;
    }

    console_style style_;
    OutSink& out_sink_;
    out_stream out_;
    tol::console console_;
    bool output_reported_ = false;
};

// Which of the descriptors 0, 1 and 2 were closed when the process started.
struct closed_descriptors {
    bool in = false;
    bool out = false;
    bool err = false;
};

// Opens each closed standard descriptor on /dev/null, so that no file the
// program opens takes its place, and in a way that keeps what a closed one
// means: standard input reads as at its end, every write to standard output
// fails, and what goes to standard error is lost.
closed_descriptors reserve_standard_descriptors();

// Which of standard output and standard error write to the file `archive`
// describes (as fstat or stat gives it). When standard error does, it is
// pointed at /dev/null at once, so that whatever is written to it later is
// lost rather than written into the file. A character device (/dev/null, a
// terminal) is no file a write can damage: neither is then set.
struct archive_streams {
    bool out = false;
    bool err = false;
};
archive_streams guard_standard_streams(const struct stat& archive);

// A standard stream that is the archive open on `archive_fd` is never
// written: throws "Standard output is the archive being read\n" or
// "Standard error is the archive being read\n", the second after standard
// error has been pointed at /dev/null, so that the message is lost rather
// than written into the archive. Called before anything is written. A
// character device (/dev/null, a terminal) is no file a write can damage.
void refuse_archive_as_standard_stream(int archive_fd);

// The running process's own descriptors 0, 1 and 2, reserved before
// anything else is done.
class process_console {
public:
    explicit process_console(console_style style = {});

    const tol::console& get() const { return program_.get(); }
    // True when standard output is a character device (a terminal,
    // /dev/null); a closed standard output is none.
    bool output_is_character_device() const;

    template <typename Body>
    int run(Body&& body) {
        return program_.run(body);
    }
    void check_output() { program_.check_output(); }
    const closed_descriptors& closed() const { return closed_; }

private:
    closed_descriptors closed_;
    fd_sink out_sink_;
    fd_sink err_sink_;
    fd_source in_;
    program_console<fd_sink> program_;
};

}  // namespace tol
