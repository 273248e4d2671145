#include "platform/console.h"

#include "platform/fatal_error.h"

namespace tol {

process_console::process_console()
    : out_sink_(1, "standard output", fd_sink::on_failure::remember),
      err_sink_(2, "standard error", fd_sink::on_failure::remember),
      in_(0),
      out_(out_sink_, true),
      console_{out_, err_sink_, in_} {}

int process_console::run(const std::function<int()>& body) {
    int code;
    try {
        code = body();
    } catch (const fatal_error& e) {
        console_.error(e.message());
        code = 1;
    }
    out_.flush();
    if (out_sink_.failed()) {
        console_.error("Cannot write standard output\n");
        code = 1;
    }
    return code;
}

}  // namespace tol
