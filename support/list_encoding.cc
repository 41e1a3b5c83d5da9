// The encoding check of whitelist files.
#include "list_encoding.h"

#include <unistd.h>

#include <cerrno>

namespace fwhub {

ListEncoding judge_list_bytes(std::string_view head) noexcept {
  head = head.substr(0, kEncodingSampleBytes);
  // UTF-32's little-endian mark begins with UTF-16's: it is asked first.
  if (head.starts_with(std::string_view("\xff\xfe\0\0", 4)) ||
      head.starts_with(std::string_view("\0\0\xfe\xff", 4)))
    return ListEncoding::kUtf32;
  if (head.starts_with("\xff\xfe") || head.starts_with("\xfe\xff")) return ListEncoding::kUtf16;
  std::size_t nul = 0;
  for (const char c : head) nul += c == '\0' ? 1 : 0;
  // UTF-16 of ASCII text is half NUL, UTF-32 three quarters; a list of
  // UTF-8 text holds none.
  if (!head.empty() && nul * 4 >= head.size()) return ListEncoding::kMostlyNul;
  return ListEncoding::kText;
}

ListEncoding judge_list_encoding(int fd) noexcept {
  char head[kEncodingSampleBytes];
  std::size_t have = 0;
  while (have < sizeof head) {
    const ssize_t n = pread(fd, head + have, sizeof head - have, static_cast<off_t>(have));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  return judge_list_bytes({head, have});
}

std::string encoding_fault(ListEncoding encoding) {
  switch (encoding) {
    case ListEncoding::kText: return {};
    case ListEncoding::kUtf16:
      return "is saved as UTF-16, in which no entry matches as written; save it as UTF-8";
    case ListEncoding::kUtf32:
      return "is saved as UTF-32, in which no entry matches as written; save it as UTF-8";
    case ListEncoding::kMostlyNul:
      return "is mostly NUL bytes, as UTF-16 or UTF-32 without a byte-order mark is, in which no "
             "entry matches as written; save it as UTF-8";
  }
  return {};
}

}  // namespace fwhub
