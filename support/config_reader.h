// Internal to the support library and the programs built with it: the one
// reader of the configuration format. get_config_value_from_file prints its
// progress around it; a program that must stay quiet reads through it
// directly. Not installed.
#pragma once

#include <cstdio>

#include "handles.h"

namespace fwhub::config {

// One read takes at most this many bytes of a line, its line feed included;
// a longer line is read in pieces, each a line of its own.
inline constexpr int kLineBuffer = 4095;

// Reads the "key = value" lines of an open file whose key is one key (ASCII
// case ignored), in the order of the file.
class ValueReader {
 public:
  // key must outlive the reader.
  ValueReader(std::FILE *file, const char *key) noexcept : file_(file), key_(key) {}
  ValueReader(const ValueReader &) = delete;
  ValueReader &operator=(const ValueReader &) = delete;

  // The non-empty value of the next line with the key, or null at the end of
  // the file. Points into the reader; valid until the next call.
  const char *next() noexcept;

 private:
  std::FILE *file_;
  const char *key_;
  char buffer_[kLineBuffer];
};

// A copy of the first value of key in file, or null when it has none. A
// value that cannot be copied (memory exhausted) is passed over for the next
// one, as get_config_value_from_file does. Prints nothing.
CString find_value(std::FILE *file, const char *key) noexcept;

}  // namespace fwhub::config
