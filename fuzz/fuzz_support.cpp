/*
 * Reports findings by aborting, judges member names by a rule written out apart from the
 * product's, and makes the fuzzer's path arguments absolute. pin_fuzzer_paths must run before the
 * target changes the current directory, since it resolves against getcwd.
 */
#include "fuzz/fuzz_support.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <unistd.h>

namespace tol::fuzz {

void fail(std::string_view what, std::string_view detail) {
    std::fprintf(stderr, "FUZZ FINDING: %.*s", static_cast<int>(what.size()), what.data());
    if (!detail.empty()) {
        std::fputs(" [", stderr);
        for (const char c : detail) {
            // Without the cast a byte such as 0xFF could be negative and print as \xFFFFFFFF.
            const auto u = static_cast<unsigned char>(c);
            if (u >= 0x20 && u < 0x7F && u != '\\')
                std::fputc(u, stderr);
            else
                std::fprintf(stderr, "\\x%02X", u);
        }
        std::fputc(']', stderr);
    }
    std::fputc('\n', stderr);
    std::abort();
}

bool unsafe_name(std::string_view name) {
    const auto separator = [](char c) { return c == '/' || c == '\\'; };
    if (name.empty()) return false;
    if (separator(name[0])) return true;
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z')))
        return true;
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        // The end of the name closes the last component too, so "a/.." is caught at i = 4.
        if (i == name.size() || separator(name[i])) {
            if (name.substr(begin, i - begin) == "..") return true;
            begin = i + 1;
        }
    }
    return false;
}

void pin_fuzzer_paths(int* argc, char*** argv) {
    // Static, because argv points into these strings after the return.
    static std::vector<std::string> strings;
    static std::vector<char*> pointers;
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) fail("getcwd failed");
    bool has_prefix = false;
    for (int i = 0; i < *argc; ++i) {
        std::string arg = (*argv)[i];
        if (arg.rfind("-artifact_prefix=", 0) == 0) has_prefix = true;
        if (i > 0 && !arg.empty() && arg[0] != '-' && arg[0] != '/') arg = std::string(cwd) + "/" + arg;
        strings.push_back(std::move(arg));
    }
    if (!has_prefix) strings.push_back(std::string("-artifact_prefix=") + cwd + "/");
    // Taken only once `strings` is complete: growth moves the strings, and a short one may hold
    // its characters inside itself.
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    *argc = static_cast<int>(strings.size());
    *argv = pointers.data();
}

}  // namespace tol::fuzz
