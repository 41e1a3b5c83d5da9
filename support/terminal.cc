/*
 * Writes echoed text to standard output, sending it through escape_control_bytes when asked so
 * that control bytes appear as \xHH.
 */
#include "terminal.h"

#include <unistd.h>

#include <cstdio>

namespace fwhub {

bool stdout_is_terminal() noexcept { return isatty(STDOUT_FILENO) == 1; }

void print_shown(const char *before, std::string_view text, const char *after,
                 bool escape) noexcept {
  std::fputs(before, stdout);
  // fwrite writes all size bytes; fputs would stop at an embedded NUL in text.
  const auto write = [](const char *data, std::size_t size) { std::fwrite(data, 1, size, stdout); };
  if (escape)
    escape_control_bytes(text, write);
  else
    write(text.data(), text.size());
  std::fputs(after, stdout);
}

}  // namespace fwhub
