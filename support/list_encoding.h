// Whether a whitelist is saved in a form whose entries can match as written:
// a list saved as UTF-16 or UTF-32 ("Unicode" to some editors) reads, byte by
// byte, as entries that no address holds. Internal to the build; not
// installed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fwhub {

enum class ListEncoding {
  kText,       // UTF-8, ASCII or any other byte text: read as it is
  kUtf16,      // begins with a UTF-16 byte-order mark
  kUtf32,      // begins with a UTF-32 byte-order mark
  kMostlyNul,  // a quarter or more of its first bytes are NUL (UTF-16 or
               // UTF-32 saved without a byte-order mark, or no text at all)
};

// How many bytes from the start of a list are judged.
inline constexpr std::size_t kEncodingSampleBytes = 4096;

// Judges the first bytes of a list (at most kEncodingSampleBytes of them).
ListEncoding judge_list_bytes(std::string_view head) noexcept;

// Judges the list open on fd by its first kEncodingSampleBytes bytes, read
// with pread: the descriptor's position (and a stream's buffer over it) stay
// as they are. A descriptor that cannot be read so (a pipe) counts as text:
// the reading that follows meets its error.
ListEncoding judge_list_encoding(int fd) noexcept;

// What is wrong with a list so saved, for "PATH ..." in a message, ending in
// what to do: "is saved as UTF-16, in which no entry matches as written; save
// it as UTF-8". Empty for kText.
std::string encoding_fault(ListEncoding encoding);

}  // namespace fwhub
