// The archive walk as tolist makes it, over arbitrary bytes read from
// memory: every input either lists or stops with one of the lister's
// messages, and nothing else (no crash, no other exception, no read past the
// data).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "format/archive.h"
#include "fuzz/fuzz_support.h"
#include "platform/console.h"
#include "platform/input_stream.h"
#include "tests/support/in_process.h"
#include "tolist/list_archive.h"

namespace {

const std::string archive_name = "fuzz.tol";

void list_once(const std::uint8_t* data, std::size_t size, std::optional<std::string_view> target) {
    const tol::test::outcome result = tol::test::run_in_process([&](const tol::console& io) {
        tol::memory_input archive({data, size}, archive_name);
        return tol::list_archive(archive, target, io);
    });
    if (result.exit_code == 1) {
        if (result.err != tol::damaged_archive_message(archive_name) &&
            result.err != archive_name + " not a Tolvane archive file\n")
            tol::fuzz::fail("unexpected tolist message", result.err);
    } else if (result.exit_code != 0) {
        tol::fuzz::fail("tolist gave an exit code other than 0 and 1");
    } else if (!result.err.empty()) {
        tol::fuzz::fail("tolist wrote to standard error itself", result.err);
    }
    if (result.exit_code == 0 && result.out.rfind("TL Archive file " + archive_name + " ", 0) != 0)
        tol::fuzz::fail("listing without its heading line", result.out);
    // Every line that was begun is ended: the member lines end with the time
    // text's line feed, which standard output turns into CR LF.
    if (!result.out.empty() && !result.out.ends_with("\r\n")) tol::fuzz::fail("listing ends inside a line", result.out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    list_once(data, size, std::nullopt);
    list_once(data, size, "a");
    return 0;
}
