// What the benchmark and the instruction guard measure: shapes of entry and
// URL for the matcher, and generated whitelists with the reader's floor.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "whitelist_reader.h"

namespace bench {

// Joins its pieces. (GCC 12 warns falsely on "literal" + std::string.)
template <typename... Pieces>
std::string cat(const Pieces &...pieces) {
  std::string text;
  (text.append(pieces), ...);
  return text;
}

// The program's bounds: the reader hands over entries of at most 4094 bytes,
// and the redirector takes URLs of at most 4096.
inline constexpr std::size_t kMaxEntry = fwhub::whitelist::kMaxPieceBytes;
inline constexpr std::size_t kMaxUrl = 4096;

// One normalised entry against one normalised URL.
struct Case {
  std::string entry;
  std::string url;
};

struct Shape {
  const char *label;
  // Builds the cases for a size of about n bytes of entry and URL each.
  void (*build)(int n, std::vector<Case> &cases);
  // Whether the rules allow a cost that grows with the length. Otherwise the
  // plain rules search the rest of the URL once per segment, and so does
  // the matcher: the growth is quadratic, bounded by the program's bounds.
  bool linear;
};

extern const std::vector<Shape> kShapes;

// The cases of shape at the largest size that keeps every entry and URL
// within the program's bounds.
std::vector<Case> cases_at_bounds(const Shape &shape);

// The matcher (as the reader calls it, with the lengths known), or the plain
// rules, over every case; the number of matches.
int run_matcher(std::vector<Case> &cases);
int run_plain(const std::vector<Case> &cases);

// A whitelist of entries of the kinds a whitelist holds, none matching
// kUnlistedUrl, written as the reader leaves them (lower case, no scheme, no
// trailing '/'), so that the floor prints the very bytes that the reader
// prints.
inline constexpr const char *kUnlistedUrl =
    "www.unlisted-site.test/some/path/page.html?q=42&lang=en";
std::string generated_whitelist(int entries);

// The floor of the reader: the same reads of the same file, the same bytes
// printed, no matching at all. Returns the number of lines.
int read_and_print_only(std::FILE *file);

}  // namespace bench
