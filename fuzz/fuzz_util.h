// Shared by the fuzz targets: input splitting and reporting a disagreement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

inline std::string_view as_text(const std::uint8_t *data, std::size_t size) {
  return {reinterpret_cast<const char *>(data), size};
}

// The input up to its first line feed, and what follows it.
inline std::pair<std::string_view, std::string_view> split_first_line(std::string_view input) {
  const std::size_t line_feed = input.find('\n');
  if (line_feed == std::string_view::npos) return {input, {}};
  return {input.substr(0, line_feed), input.substr(line_feed + 1)};
}

// The bytes up to the first NUL, as a C function would see them.
inline std::string c_string(std::string_view bytes) {
  return std::string(bytes.substr(0, bytes.find('\0')));
}

// Progress lines of the library are not what is under test; they only slow
// the run down.
inline void silence_stdout() {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}

[[noreturn]] inline void fail(const char *what, std::string_view first, std::string_view second) {
  std::fprintf(stderr, "%s\n  first:  '%.*s'\n  second: '%.*s'\n", what,
               static_cast<int>(first.size()), first.data(), static_cast<int>(second.size()),
               second.data());
  std::abort();
}

}  // namespace fuzz
