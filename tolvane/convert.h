#pragma once

#include <string>
#include <string_view>

namespace tolvane {

enum class convert_format { zip, tar };

// The format --to names, or else the one OUT's extension names (".zip",
// ".tar", in any case), or else zip.
convert_format convert_format_for(std::string_view to, std::string_view out);

// Where convert writes when no -o is given: FILE's base name with its last
// extension replaced ("dir/GAME.TOL" gives "GAME.zip"), in the current
// directory.
std::string default_convert_output(std::string_view file, convert_format format);

}  // namespace tolvane
