/*
 * Prepares text for display: control bytes are escaped only when the target stream is a terminal.
 */
#include "progress.h"

#include <unistd.h>

#include "terminal.h"

namespace webrelay {

std::string escape_control_bytes(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  fwhub::escape_control_bytes(
      text, [&escaped](const char *data, std::size_t size) { escaped.append(data, size); });
  return escaped;
}

std::string shown(std::string_view text) {
  // Decided once, at the first call; a later change to standard output goes unseen.
  static const bool terminal = fwhub::stdout_is_terminal();
  return terminal ? escape_control_bytes(text) : std::string(text);
}

std::string shown_on_stderr(std::string_view text) {
  static const bool terminal = isatty(STDERR_FILENO) == 1;
  return terminal ? escape_control_bytes(text) : std::string(text);
}

}  // namespace webrelay
