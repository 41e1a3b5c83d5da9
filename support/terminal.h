// Text that the progress echoes from outside (addresses, paths, whitelist
// entries) as a terminal may see it. Internal to the build; not installed.
#pragma once

#include <cstddef>
#include <string_view>

namespace fwhub {

// The length of the valid UTF-8 sequence that begins text (1 to 4), or 0
// when text begins with no valid multi-byte sequence (an ASCII byte counts
// as none).
inline std::size_t utf8_sequence_length(std::string_view text) noexcept {
  const auto at = [&text](std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
  };
  const auto in = [](unsigned char byte, unsigned char low, unsigned char high) {
    return byte >= low && byte <= high;
  };
  const unsigned char lead = at(0);
  // The ranges of the second byte exclude overlong forms, surrogates and
  // code points above U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  std::size_t length = 0;
  if (in(lead, 0xc2, 0xdf)) {
    length = 2;
  } else if (in(lead, 0xe0, 0xef)) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (in(lead, 0xf0, 0xf4)) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (!in(at(1), low, high)) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (!in(at(i), 0x80, 0xbf)) return 0;
  return length;
}

// Hands text to emit(data, size) piece by piece, with its control bytes
// written as \xHH, so that an address or a file name cannot drive a
// terminal: C0 and DEL, C1 in its UTF-8 form, and a byte 0x80 to 0x9f that
// is no part of a valid UTF-8 sequence (a terminal in an 8-bit mode reads
// 0x9b as CSI). Allocates nothing of its own.
template <typename Emit>
void escape_control_bytes(std::string_view text, Emit &&emit) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto escape = [&emit](unsigned char byte) {
    const char escaped[4] = {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0xf]};
    emit(escaped, sizeof escaped);
  };
  std::size_t plain = 0;  // start of the run not yet handed over
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t sequence = byte < 0x80 ? 0 : utf8_sequence_length(text.substr(i));
    std::size_t controls = 0;  // bytes to escape at i
    if (byte < 0x20 || byte == 0x7f) {
      controls = 1;
    } else if (sequence == 2 && byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // U+0080 to U+009F: a terminal in UTF-8 reads them as CSI, OSC and
      // the other 8-bit controls.
      controls = 2;
    } else if (sequence == 0 && byte >= 0x80 && byte <= 0x9f) {
      controls = 1;
    }
    if (controls == 0) {
      i += sequence > 0 ? sequence : 1;
      continue;
    }
    if (i > plain) emit(text.data() + plain, i - plain);
    for (std::size_t k = 0; k < controls; ++k) escape(static_cast<unsigned char>(text[i + k]));
    i += controls;
    plain = i;
  }
  if (text.size() > plain) emit(text.data() + plain, text.size() - plain);
}

// True when standard output is a terminal: only then is echoed text escaped;
// a pipe or a file gets the exact bytes.
bool stdout_is_terminal() noexcept;

// Prints before, text and after on standard output, text escaped when
// `escape` is true.
void print_shown(const char *before, std::string_view text, const char *after,
                 bool escape) noexcept;

}  // namespace fwhub
