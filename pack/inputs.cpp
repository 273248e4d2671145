/*
 * Turns the operands into the list of files to pack, checking each before it is accepted. An
 * operand is checked directly or, if it is a directory to be walked, its tree is collected, sorted
 * and checked file by file. One checker serves all operands, so name clashes are found across
 * them. Problems do not stop the work: refusals and notes pile up as whole lines in the result,
 * and a refused file is left out of the inputs.
 */
#include "pack/inputs.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "format/member_name.h"
#include "platform/file.h"
#include "platform/shown_name.h"

namespace tol::pack {
namespace {

std::string reason(int error) { return std::strerror(error); }

// Names compared as a DOS extractor's file system does: a to z as A to Z.
std::string folded(std::string_view name) {
    // Readme.txt becomes README.TXT; bytes outside a to z, accented letters among them, stay as
    // they are.
    std::string out(name);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// One regular file found below a directory operand, or the operand itself.
struct candidate {
    std::string path;
    std::string name;
    bool display = false;
    bool walked = false;  // found below a directory operand
};

class checker {
public:
    checker(const input_request& request, const std::optional<file_identity>& archive, input_check& result)
        : request_(request), archive_(archive), result_(result) {}

    // stat follows links, so an operand that is a link stands for its target, unlike a link met
    // during a walk. A display file is never walked: if it is a directory, check refuses it even
    // in recursive mode.
    void operand(const std::string& path, bool display) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            refuse("tolpack: cannot read " + shown_name(path) + ": " + reason(errno) + "\n");
            return;
        }
        if (S_ISDIR(st.st_mode) && request_.recursive && !display) {
            walk(path);
            return;
        }
        check({path, member_name_of(path, request_.keep_paths), display}, st);
    }

private:
    void refuse(std::string line) { result_.refusals.push_back(std::move(line)); }

    // The member names of the files below a directory operand begin with
    // what the operand itself would be named.
    std::string prefix_of(const std::string& directory) const {
        // Without the trimming, "a/src/" would yield an empty last component. It gives "src/", or
        // "a/src/" when paths are kept, while "." gives no prefix, so the files below it are named
        // from there.
        std::string trimmed = directory;
        while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
        std::string name = member_name_of(trimmed, request_.keep_paths);
        if (name == "." || name == "/" || name.empty() || (!request_.keep_paths && name == "..")) return {};
        return name + "/";
    }

    void walk(const std::string& directory) {
        std::string base = directory;
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        std::vector<std::pair<std::string, struct stat>> found;  // relative path, status
        const unique_fd top(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!top) {
            refuse("tolpack: cannot read " + shown_name(directory) + ": " + reason(errno) + "\n");
            return;
        }
        collect(top.get(), base, "", found);
        // readdir promises no order, so sorting is what makes the member order repeatable. Whole
        // relative paths are compared byte by byte, which puts "a.txt" before "a/b", since '.'
        // sorts before '/'.
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        const std::string prefix = prefix_of(directory);
        // The root already ends in a slash, and a second one would show up in every path below it.
        const std::string path_prefix = base == "/" ? "/" : base + "/";
        for (const auto& [relative, st] : found) {
            const std::string path = path_prefix + relative;
            if (S_ISLNK(st.st_mode)) {
                result_.notes.push_back("tolpack: " + shown_name(path) + ": skipped, a symbolic link\n");
            } else if (!S_ISREG(st.st_mode)) {
                result_.notes.push_back("tolpack: " + shown_name(path) + ": skipped, not a regular file\n");
            } else {
                check({path, prefix + relative, false, true}, st);
            }
        }
    }

    // Adds every entry below the open directory `dir` (which is `path`,
    // `relative` from the operand) but its subdirectories, which are walked
    // in turn, never through a link.
    void collect(int dir, const std::string& path, const std::string& relative,
                 std::vector<std::pair<std::string, struct stat>>& found) {
        // closedir also closes the descriptor the stream was made from, and `dir` belongs to the
        // caller and is still needed for fstatat and openat below. The copy is what the stream
        // consumes.
        const int copy = ::dup(dir);
        DIR* stream = copy >= 0 ? ::fdopendir(copy) : nullptr;
        if (stream == nullptr) {
            if (copy >= 0) ::close(copy);
            refuse("tolpack: cannot read " + shown_name(path) + ": " + reason(errno) + "\n");
            return;
        }
        // The names are copied because a later readdir may overwrite the entry. With the stream
        // closed before descending, each level of depth keeps one descriptor open, not two.
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(stream)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
        ::closedir(stream);
        for (const std::string& name : names) {
            // `relative` is empty or ends in a slash, so plain joining is enough.
            const std::string child_relative = relative + name;
            const std::string child_path = (path == "/" ? "/" : path + "/") + name;
            struct stat st {};
            // A link is reported as a link, even one to a directory, so it lands in `found` and
            // walk notes it as skipped.
            if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                refuse("tolpack: cannot read " + shown_name(child_path) + ": " + reason(errno) + "\n");
                continue;
            }
            if (!S_ISDIR(st.st_mode)) {
                found.emplace_back(child_relative, st);
                continue;
            }
            // Should the entry have become a link since fstatat, O_NOFOLLOW makes the open fail
            // and the entry is refused, so the walk does not leave the tree.
            const unique_fd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub) {
                refuse("tolpack: cannot read " + shown_name(child_path) + ": " + reason(errno) + "\n");
                continue;
            }
            collect(sub.get(), child_path, child_relative + "/", found);
        }
    }

    // Runs through the remaining tests after most failures, so that one run reports everything
    // wrong with a file; `fine` remembers whether any failed. Only the skipped archive and files
    // of the wrong type return early.
    void check(const candidate& c, const struct stat& st) {
        const std::string shown = shown_name(c.path);
        // A tree packed into an archive inside it: the archive is passed over.
        if (c.walked && archive_ && *archive_ == file_identity{st.st_dev, st.st_ino}) {
            result_.notes.push_back("tolpack: " + shown + ": skipped, the archive being written\n");
            return;
        }
        if (S_ISDIR(st.st_mode)) return refuse("tolpack: " + shown + ": is a directory\n");
        if (!S_ISREG(st.st_mode)) return refuse("tolpack: " + shown + ": not a regular file\n");
        bool fine = true;
        if (st.st_size > largest_offset) {
            refuse("tolpack: " + shown + ": larger than 2147483647 bytes\n");
            fine = false;
        }
        // The time is stored as a signed 32-bit number, and the cast at the end relies on this
        // range.
        if (st.st_mtime < INT32_MIN || st.st_mtime > INT32_MAX) {
            refuse("tolpack: " + shown + ": modification time outside the years 1901 to 2038\n");
            fine = false;
        }
        if (const auto problem = member_name_problem(c.name)) {
            refuse("tolpack: " + shown + ": cannot be a member name (" + std::string(*problem) + ")\n");
            fine = false;
        } else if (request_.concatenated && !c.display && c.name == inner_archive_name) {
            refuse("tolpack: " + shown + ": cannot be a member name (" + std::string(inner_archive_name) +
                   " holds the inner archive of a concatenated archive)\n");
            fine = false;
        }
        // Reached only for an archive named as an operand, since a walked one has already been
        // passed over. Device and inode are compared, so another path or a hard link to it is
        // caught too.
        if (archive_ && *archive_ == file_identity{st.st_dev, st.st_ino}) {
            refuse("tolpack: " + shown + ": is the archive being written\n");
            fine = false;
        }
        {
            // Only tests that the file can be read; the descriptor closes with the block, so many
            // inputs do not use up descriptors. O_NONBLOCK keeps the open from hanging if a FIFO
            // has taken the file's place since the status was read.
            const unique_fd fd(::open(c.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            if (!fd) {
                refuse("tolpack: cannot read " + shown + ": " + reason(errno) + "\n");
                fine = false;
            }
        }
        // Display files take no part in the clash tests. emplace keeps the first path that took a
        // name, so "a/x" and then "b/x", both named "x" without kept paths, refuse the second and
        // cite the first. The name stays taken even if its file was refused for another reason.
        // Names that differ only in case get a warning, and both files are packed.
        if (!c.display && !member_name_problem(c.name)) {
            const auto [same, fresh] = names_.emplace(c.name, c.path);
            if (!fresh) {
                refuse("tolpack: " + shown + ": member name " + shown_name(c.name) + " is also that of " +
                       shown_name(same->second) + "\n");
                fine = false;
            } else if (const auto [folded_same, folded_fresh] = folded_names_.emplace(folded(c.name), c.path);
                       !folded_fresh) {
                result_.notes.push_back("tolpack: warning: " + shown + ": member name " + shown_name(c.name) +
                                        " differs only in letter case from that of " +
                                        shown_name(folded_same->second) +
                                        " (a DOS extractor writes both to one file)\n");
            }
        }
        // Both casts keep their value: the time and the size were tested above.
        if (fine)
            result_.inputs.push_back(
                {{c.name, c.path, static_cast<std::int32_t>(st.st_mtime), c.display}, static_cast<std::uint64_t>(st.st_size)});
    }

    const input_request& request_;
    const std::optional<file_identity>& archive_;
    input_check& result_;
    std::map<std::string, std::string> names_;         // member name to the path that took it
    std::map<std::string, std::string> folded_names_;  // the same, letters folded
};

}  // namespace

// "a/b.txt" gives "b.txt", and a path ending in a slash gives an empty name.
std::string member_name_of(std::string_view path, bool keep_path) {
    if (keep_path) return std::string(path);
    const std::size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

input_check check_inputs(const input_request& request, const std::optional<file_identity>& archive) {
    input_check result;
    checker c(request, archive, result);
    // Displays go first, so they precede the files in the inputs.
    for (const std::string& path : request.displays) c.operand(path, true);
    for (const std::string& path : request.files) c.operand(path, false);
    return result;
}

std::vector<std::string> split_file_list(std::string_view list, bool null_separated) {
    std::vector<std::string> names;
    const char separator = null_separated ? '\0' : '\n';
    std::size_t start = 0;
    // Empty names are dropped and the last name needs no separator: "a\n\nb" gives "a" and "b". A
    // carriage return before a newline stays part of the name.
    while (start < list.size()) {
        std::size_t end = list.find(separator, start);
        if (end == std::string_view::npos) end = list.size();
        if (end > start) names.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

}  // namespace tol::pack
