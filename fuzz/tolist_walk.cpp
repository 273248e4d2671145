// The archive walk as tolist makes it, over arbitrary bytes: every input
// either lists or stops with one of the lister's messages, and nothing else
// (no crash, no other exception, no read past the data).

#include <cstdint>
#include <string>
#include <string_view>

#include "format/archive.h"
#include "fuzz/fuzz_support.h"
#include "platform/console.h"
#include "platform/fatal_error.h"
#include "tolist/list_archive.h"

namespace {

void list_once(const tol::fuzz::memory_file& file, const std::string* target) {
    static tol::out_stream out;
    tol::fuzz::capture_sink out_sink;
    tol::fuzz::capture_sink err_sink;
    tol::memory_source no_input({});
    out.attach(out_sink, true);
    const tol::console io{out, err_sink, no_input};

    std::string_view args[2] = {file.name(), {}};
    std::size_t count = 1;
    if (target != nullptr) args[count++] = *target;

    int code = 0;
    try {
        code = tol::run_tolist({args, count}, io);
    } catch (const tol::fatal_error& e) {
        const std::string_view message = e.message();
        if (message != tol::damaged_archive_message(file.name()) &&
            message != file.name() + " not a Tolvane archive file\n")
            tol::fuzz::fail("unexpected tolist message", message);
        code = 1;
    }
    out.detach();
    if (code == 0 && out_sink.text.rfind("TL Archive file " + file.name() + " ", 0) != 0)
        tol::fuzz::fail("listing without its heading line", out_sink.text);
    // Every line that was begun is ended: the member lines end with the time
    // text's line feed, which standard output turns into CR LF.
    if (!out_sink.text.empty() && !out_sink.text.ends_with("\r\n"))
        tol::fuzz::fail("listing ends inside a line", out_sink.text);
    if (!err_sink.text.empty()) tol::fuzz::fail("tolist wrote to standard error itself", err_sink.text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static tol::fuzz::memory_file file;
    static const std::string target = "a";
    file.assign(data, size);
    list_once(file, nullptr);
    list_once(file, &target);
    return 0;
}
