#pragma once

#include <string>

#include "platform/input_file.h"

namespace tol {

// The settings that the front end fixes for a run.
struct settings {
    bool verbose = false;
    bool restore_times = true;
    bool text_mode = false;  // line feeds in extracted files become CR LF
};

// The archive being walked, under the name its messages show. The stream
// refers to that name for its own messages: set the name first.
struct archive_stream {
    input_file file;
    std::string name;
};

}  // namespace tol
