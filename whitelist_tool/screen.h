// Text from outside (addresses, paths, entries) as the tool writes it: on a
// terminal with its control bytes escaped, as webrelay shows them; to a pipe
// or a file as it is.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace webrelay::whitelist_tool {

class Screen {
 public:
  // Asks once whether stream is a terminal.
  explicit Screen(std::FILE *stream);

  // text as stream shows it: C0, DEL, C1 and a byte 0x80 to 0x9f outside a
  // UTF-8 sequence written as \xHH on a terminal; exact elsewhere.
  std::string operator()(std::string_view text) const;

 private:
  bool escape_;
};

}  // namespace webrelay::whitelist_tool
