/*
 * Moves the whole process into the work directory, so relative archive and member names resolve
 * there for both programs. An archive is written first, a run then acts on it, and the directory's
 * names show what it left.
 */
#include "tests/hostile/hostile_fixture.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "extract/banner.h"
#include "platform/console.h"
#include "tolex/run_tolex.h"
#include "tolist/list_archive.h"

namespace tol::test {

std::string banner_on_stdout() {
    return run_in_process([](const console& io) {
               print_banner(io, false);
               return 0;
           }).out;
}

void hostile_fixture::SetUp() {
    // Saved before the move, since TearDown needs it to go back.
    previous_ = std::filesystem::current_path();
    std::filesystem::create_directory(work());
    std::filesystem::current_path(work());
}

// Leaves the directory while scratch_ still exists, as members are destroyed only after TearDown.
void hostile_fixture::TearDown() { std::filesystem::current_path(previous_); }

void hostile_fixture::put_archive(const writer::archive& archive) const { put_archive_bytes(writer::build(archive)); }

void hostile_fixture::put_archive_bytes(const writer::bytes& bytes) const { write_file(work() / "arc.tol", bytes); }

outcome hostile_fixture::tolex(std::vector<std::string> args, const std::string& answers) const {
    return run_in_process(
        [&](const console& io) {
            // The views point into args, which outlives the run.
            const std::vector<std::string_view> views(args.begin(), args.end());
            return run_tolex(views, io, tolex_environment{"/proc/self/exe", false});
        },
        {.answers = answers});
}

outcome hostile_fixture::tolist(std::vector<std::string> args) const {
    return run_in_process([&](const console& io) {
        const std::vector<std::string_view> views(args.begin(), args.end());
        return run_tolist(views, io);
    });
}

std::vector<std::string> hostile_fixture::extracted() const {
    std::vector<std::string> names = entry_names(work());
    std::erase(names, "arc.tol");
    return names;
}

std::vector<std::string> hostile_fixture::temp_files() const {
    std::vector<std::string> names;
    // Exactly six letters or digits count: "aB3x9Z" matches, "a.b123" does not, and a member named
    // "readme" would match too. The cast keeps negative chars out of isalnum, where they are
    // undefined.
    for (const std::string& name : extracted())
        if (name.size() == 6 && std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
            names.push_back(name);
    return names;
}

}  // namespace tol::test
