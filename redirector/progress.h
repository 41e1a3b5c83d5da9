// The run's progress text as it may reach a terminal.
#pragma once

#include <string>
#include <string_view>

namespace webrelay {

// text with its control bytes (C0, DEL, C1 in its UTF-8 form, and a lone
// byte 0x80 to 0x9f) written as \xHH, so that an address or a file name
// cannot drive a terminal.
std::string escape_control_bytes(std::string_view text);

// text as the progress echoes it: escaped when standard output is a
// terminal, byte for byte to a pipe or file, where a reader wants the
// address exactly.
std::string shown(std::string_view text);

// The same for standard error.
std::string shown_on_stderr(std::string_view text);

}  // namespace webrelay
