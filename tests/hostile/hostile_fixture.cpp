#include "tests/hostile/hostile_fixture.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <string_view>

#include "extract/banner.h"
#include "platform/console.h"
#include "platform/fatal_error.h"
#include "tolex/run_tolex.h"
#include "tolist/list_archive.h"

namespace tol::test {
namespace {

class capture_sink : public byte_sink {
public:
    void write(const unsigned char* data, std::size_t size) override {
        text.append(reinterpret_cast<const char*>(data), size);
    }
    std::string text;
};

template <typename Body>
outcome run_in_process(const std::string& answers, Body body) {
    capture_sink out_sink;
    capture_sink err_sink;
    memory_source in({reinterpret_cast<const unsigned char*>(answers.data()), answers.size()});
    outcome result;
    {
        const auto out = std::make_unique<out_stream>(out_sink, true);
        const console io{*out, err_sink, in};
        try {
            result.exit_code = body(io);
        } catch (const fatal_error& e) {
            io.error(e.message());
            result.exit_code = 1;
        }
        out->flush();
    }
    result.out = std::move(out_sink.text);
    result.err = std::move(err_sink.text);
    return result;
}

}  // namespace

void PrintTo(const outcome& o, std::ostream* os) {
    *os << "{exit " << o.exit_code << ", out " << ::testing::PrintToString(o.out) << ", err "
        << ::testing::PrintToString(o.err) << "}";
}

writer::archive archive_of(std::vector<writer::member> members, std::optional<std::int32_t> end_offset) {
    writer::archive archive;
    archive.members = std::move(members);
    archive.end_offset = end_offset;
    return archive;
}

std::string banner_on_stdout() {
    return run_in_process("", [](const console& io) {
               print_banner(io, false);
               return 0;
           }).out;
}

void hostile_fixture::SetUp() {
    previous_ = std::filesystem::current_path();
    std::filesystem::create_directory(work());
    std::filesystem::current_path(work());
}

void hostile_fixture::TearDown() { std::filesystem::current_path(previous_); }

void hostile_fixture::put_archive(const writer::archive& archive) const { put_archive_bytes(writer::build(archive)); }

void hostile_fixture::put_archive_bytes(const writer::bytes& bytes) const { write_file(work() / "arc.tol", bytes); }

outcome hostile_fixture::tolex(std::vector<std::string> args, const std::string& answers) const {
    return run_in_process(answers, [&](const console& io) {
        const std::vector<std::string_view> views(args.begin(), args.end());
        return run_tolex(views, io, tolex_environment{"/proc/self/exe", false});
    });
}

outcome hostile_fixture::tolist(std::vector<std::string> args) const {
    return run_in_process("", [&](const console& io) {
        const std::vector<std::string_view> views(args.begin(), args.end());
        return run_tolist(views, io);
    });
}

std::vector<std::string> hostile_fixture::extracted() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(work()))
        if (entry.path().filename() != "arc.tol") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> hostile_fixture::temp_files() const {
    std::vector<std::string> names;
    for (const std::string& name : extracted())
        if (name.size() == 6 && std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
            names.push_back(name);
    return names;
}

}  // namespace tol::test
