/*
 * Appends the parts in order to one string, which throw_fatal wraps in a fatal_error and throws.
 */
#include "platform/message.h"

#include "platform/fatal_error.h"

namespace tol {

std::string join(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (const std::string_view part : parts) out.append(part);
    return out;
}

void throw_fatal(std::initializer_list<std::string_view> parts) { throw fatal_error(join(parts)); }

}  // namespace tol
