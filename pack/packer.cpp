#include "pack/packer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "format/archive.h"
#include "format/member_name.h"
#include "pack/stub.h"
#include "platform/fatal_error.h"
#include "platform/file.h"
#include "platform/shown_name.h"

namespace tol::pack {
namespace {

// Inputs at least this large get a progress line when it is asked for.
constexpr std::uint64_t progress_threshold = 4 << 20;

// Reads errno when called, so it belongs right after the failed call, before another one can
// replace the value.
std::string reason() { return std::strerror(errno); }

// A checked input opened for packing. What is packed is what this
// descriptor holds, checked again through it: the name may have been given
// to something else since (a pipe would hang the run, a device would be
// read), and the size and time come from the file actually read.
class opened_input {
public:
    explicit opened_input(const checked_input& input) : checked_(input) {
        const std::string shown = shown_name(input.member.path);
        fd_ = unique_fd(::open(input.member.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!fd_) throw fatal_error("tolpack: cannot read " + shown + ": " + reason() + "\n");
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0) throw fatal_error("tolpack: cannot read " + shown + ": " + reason() + "\n");
        if (!S_ISREG(st.st_mode)) throw fatal_error("tolpack: " + shown + ": not a regular file\n");
        if (st.st_size > largest_offset) throw fatal_error("tolpack: " + shown + ": larger than 2147483647 bytes\n");
        if (st.st_mtime < INT32_MIN || st.st_mtime > INT32_MAX)
            throw fatal_error("tolpack: " + shown + ": modification time outside the years 1901 to 2038\n");
        checked_.member.time_stamp = static_cast<std::int32_t>(st.st_mtime);
        checked_.size = static_cast<std::uint64_t>(st.st_size);
        opened_ = st;
        // Reads of a regular file do not block; the flag only kept the open
        // from waiting on a pipe.
        (void)::fcntl(fd_.get(), F_SETFL, ::fcntl(fd_.get(), F_GETFL) & ~O_NONBLOCK);
    }
    int fd() const { return fd_.get(); }
    const checked_input& checked() const { return checked_; }

    // A file written to while it was packed is no member: what was read may
    // mix old and new bytes, or stop short of the size in its header.
    void check_unchanged(std::uint64_t bytes_read) const {
        const std::string shown = shown_name(checked_.member.path);
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0) throw fatal_error("tolpack: cannot read " + shown + ": " + reason() + "\n");
        if (bytes_read != checked_.size || st.st_size != opened_.st_size || st.st_mtim.tv_sec != opened_.st_mtim.tv_sec ||
            st.st_mtim.tv_nsec != opened_.st_mtim.tv_nsec)
            throw fatal_error("tolpack: " + shown + ": changed while it was read\n");
    }

private:
    checked_input checked_;
    unique_fd fd_;
    struct stat opened_ {};
};

class member_writer {
public:
    member_writer(const pack_request& request, const console& io) : request_(request), io_(io) {}

    // `source`, where given, is checked to be unchanged once it is read.
    void add(archive_builder& builder, const member_input& member, int fd, std::uint64_t size,
             const opened_input* source = nullptr) {
        packing_options options;
        options.store_only = request_.store_only;
        options.clear = request_.clear;
        options.threads = request_.jobs;
        const std::string shown = shown_name(member.name);
        const bool show_progress = request_.show_progress && size >= progress_threshold;
        if (show_progress) {
            options.progress = [&](std::uint64_t done) {
                char percent[16];
                std::snprintf(percent, sizeof percent, " %3d%%", static_cast<int>(done * 100 / size));
                io_.error("\r" + shown + percent);
            };
        }
        const member_report report = builder.add(member, fd, size, options);
        if (show_progress) {
            // Spaces over the name and its percentage, between two returns.
            std::string blank(shown.size() + 7, ' ');
            blank.front() = '\r';
            blank.back() = '\r';
            io_.error(blank);
        }
        if (source) source->check_unchanged(report.size);
        if (request_.verbose) {
            const double ratio = report.size == 0 ? 100.0
                                                  : 100.0 * static_cast<double>(report.stored_size) /
                                                        static_cast<double>(report.size);
            char numbers[64];
            std::snprintf(numbers, sizeof numbers, " %10llu %10llu %6.1f%%\n",
                          static_cast<unsigned long long>(report.size),
                          static_cast<unsigned long long>(report.stored_size), ratio);
            std::string line = shown;
            if (line.size() < 20) line.append(20 - line.size(), ' ');
            io_.out.print(line + numbers);
        }
    }

    void add_all(archive_builder& builder, const std::vector<checked_input>& inputs) {
        for (const checked_input& input : inputs) {
            const opened_input opened(input);
            add(builder, opened.checked().member, opened.fd(), opened.checked().size, &opened);
        }
    }

private:
    const pack_request& request_;
    const console& io_;
};

}  // namespace

pack_plan plan_pack(const pack_request& request) {
    pack_plan plan;
    plan.target.emplace(request.archive, request.force, plan.refusals);
    if (request.self_extracting) plan.stub = read_stub(request.stub, plan.refusals);
    plan.inputs = check_inputs(request.inputs, plan.target->existing());
    plan.refusals.insert(plan.refusals.end(), plan.inputs.refusals.begin(), plan.inputs.refusals.end());
    if (plan.refusals.empty() && plan.inputs.inputs.empty())
        plan.refusals.push_back("tolpack: nothing to pack\n");
    // A stub is at least its own size before the archive's first byte.
    if (!plan.stub.empty() && plan.stub.size() + archive_header_size > static_cast<std::size_t>(largest_offset))
        plan.refusals.push_back("tolpack: the archive would be larger than 2147483647 bytes\n");
    return plan;
}

void write_archive(const pack_request& request, pack_plan& plan, const console& io,
                   const std::function<void()>& before_commit) {
    archive_target& target = *plan.target;
    hidden_file file(target.directory(), target.shown());
    archive_output out(file.fd(), target.shown());
    out.write(plan.stub.data(), plan.stub.size());
    member_writer writer(request, io);
    integrity_trailer trailer;
    const std::vector<checked_input>& inputs = plan.inputs.inputs;
    if (request.inputs.concatenated) {
        hidden_file inner_file(target.directory(), target.shown());
        {
            archive_output inner_out(inner_file.fd(), target.shown());
            archive_builder inner(inner_out, false);
            writer.add_all(inner, inputs);
            inner.finish();
            trailer = inner.trailer(0);
        }
        struct stat st {};
        if (::fstat(inner_file.fd(), &st) != 0 || ::lseek(inner_file.fd(), 0, SEEK_SET) != 0)
            throw fatal_error("tolpack: cannot write " + target.shown() + ": " + reason() + "\n");
        archive_builder outer(out, true);
        writer.add(outer, {std::string(inner_archive_name), target.path(), inputs.front().member.time_stamp, false},
                   inner_file.fd(), static_cast<std::uint64_t>(st.st_size));
        outer.finish();
        // The trailer covers the inner archive's members and records the
        // outer archive's length.
        trailer.archive_length = outer.end_offset();
    } else {
        archive_builder builder(out, false);
        writer.add_all(builder, inputs);
        builder.finish();
        trailer = builder.trailer(builder.end_offset());
    }
    if (request.checksums) write_integrity_trailer(out, trailer);
    out.flush();
    if (before_commit) before_commit();
    target.commit(file, request.self_extracting);
    file.close();
}

}  // namespace tol::pack
