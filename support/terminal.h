// Text that the progress echoes from outside (addresses, paths, whitelist
// entries) as a terminal may see it. Internal to the build; not installed.
#pragma once

#include <cstddef>
#include <string_view>

namespace fwhub {

// Hands text to emit(data, size) piece by piece, with its control bytes (C0,
// DEL, and C1 in its UTF-8 form) written as \xHH, so that an address or a
// file name cannot drive a terminal. Allocates nothing of its own.
template <typename Emit>
void escape_control_bytes(std::string_view text, Emit &&emit) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto escape = [&emit](unsigned char byte) {
    const char escaped[4] = {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0xf]};
    emit(escaped, sizeof escaped);
  };
  std::size_t plain = 0;  // start of the run not yet handed over
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    const bool c0_or_del = byte < 0x20 || byte == 0x7f;
    // U+0080 to U+009F: a terminal in UTF-8 reads them as CSI, OSC and the
    // other 8-bit controls.
    const bool c1 = byte == 0xc2 && next >= 0x80 && next <= 0x9f;
    if (!c0_or_del && !c1) continue;
    if (i > plain) emit(text.data() + plain, i - plain);
    escape(byte);
    if (c1) escape(next), ++i;
    plain = i + 1;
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
