/*
 * Decides once, at construction, whether the stream is a terminal; a null stream or one without a
 * descriptor never escapes. Each call then copies text as it is or passes it through
 * escape_control_bytes.
 */
#include "screen.h"

#include <unistd.h>

#include "terminal.h"

namespace webrelay::whitelist_tool {

Screen::Screen(std::FILE *stream) {
  const int fd = stream != nullptr ? fileno(stream) : -1;
  escape_ = fd >= 0 && isatty(fd) == 1;
}

std::string Screen::operator()(std::string_view text) const {
  if (!escape_) return std::string(text);
  std::string shown;
  fwhub::escape_control_bytes(
      text, [&shown](const char *data, std::size_t size) { shown.append(data, size); });
  return shown;
}

}  // namespace webrelay::whitelist_tool
