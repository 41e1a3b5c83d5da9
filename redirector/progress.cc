#include "progress.h"

#include <unistd.h>

namespace webrelay {

std::string escape_control_bytes(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  const auto escape = [&escaped](unsigned char byte) {
    escaped += "\\x";
    escaped += kDigits[byte >> 4];
    escaped += kDigits[byte & 0xf];
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (byte < 0x20 || byte == 0x7f) {
      escape(byte);
    } else if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {
      // U+0080 to U+009F: a terminal in UTF-8 reads them as CSI, OSC and
      // the other 8-bit controls.
      escape(byte);
      escape(next);
      ++i;
    } else {
      escaped += text[i];
    }
  }
  return escaped;
}

std::string shown(std::string_view text) {
  static const bool terminal = isatty(STDOUT_FILENO) == 1;
  return terminal ? escape_control_bytes(text) : std::string(text);
}

}  // namespace webrelay
