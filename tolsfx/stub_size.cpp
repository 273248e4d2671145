#include "tolsfx/stub_size.h"

namespace tol {
namespace {

// Volatile, so that the compiler reads the patched value from the file
// instead of folding the placeholder into the code.
[[gnu::used]] const volatile stub_size_record the_stub_size = {
    {'T', 'O', 'L', 'S', 'F', 'X', ':', 'S', 'T', 'U', 'B', 'S', 'I', 'Z', 'E', '\0'}, 0};

}  // namespace

std::uint32_t stub_size() { return the_stub_size.size; }

}  // namespace tol
