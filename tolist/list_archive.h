#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "platform/console.h"
#include "platform/input_stream.h"

namespace tol {

// The whole of one tolist run: a heading line and one line per member whose
// name begins with the target. Returns the exit code; a refusal throws
// fatal_error.
int run_tolist(std::span<const std::string_view> args, const console& io);

// The listing of one open archive, under the stream's name: what run_tolist
// does once the archive is open.
int list_archive(input_stream& archive, std::optional<std::string_view> target, const console& io);

}  // namespace tol
