// Reading whitelist files exactly as the redirector's library reads them, with
// the line numbers a person editing the file sees.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

namespace webrelay::whitelist_tool {

// The library reads a file with a buffer of this size: at most 4094 bytes of
// a line (its line feed included) and a NUL per read. A longer line arrives in
// several pieces, and each piece is an entry of its own.
inline constexpr int kPieceBuffer = 4095;
inline constexpr std::size_t kMaxPieceBytes = kPieceBuffer - 1;

struct Piece {
  char *text = nullptr;     // NUL-terminated, writable, in the reader's buffer
  std::size_t length = 0;   // bytes read; the piece may hold NUL bytes
  int line = 0;             // 1-based line number
  int index = 0;            // 0 for the first piece of its line, then 1, 2...
  bool ends_line = false;   // the piece ends with its line's line feed
};

class PieceReader {
 public:
  explicit PieceReader(std::FILE *file) : file_(file) {}
  PieceReader(const PieceReader &) = delete;
  PieceReader &operator=(const PieceReader &) = delete;

  // The next piece; false at the end of the file or on a read error. The
  // previous piece's text is overwritten.
  bool next(Piece &piece);
  // True when the reading stopped on a read error rather than at the end.
  bool failed() const { return std::ferror(file_) != 0; }

 private:
  std::FILE *file_;
  char buffer_[kPieceBuffer];
  int line_ = 0;
  int index_ = 0;
  bool at_line_start_ = true;
};

// An entry as the library prepares it for matching.
struct Entry {
  std::string written;     // the piece trimmed, as it stands in the file
  std::string normalized;  // folded, web scheme removed, one trailing '/' removed
};

// The entry that a piece holds, prepared by the library's own functions
// (trim_line, lowercase_dup, skip_prefix) in the library's order; none for a
// blank piece or a comment. Writes into piece (trim_line cuts it).
std::optional<Entry> entry_of_piece(char *piece);

// The URL as the library compares it: folded, then "https://" and then
// "http://" removed.
std::string normalize_url(const char *url);

enum class Attempt { kNoMatch, kFirst, kSecond };

// Whether the normalised entry matches the normalised URL, through the
// library's url_pattern_match: as written (kFirst) or, for an entry of three
// or more characters ending in "/*", without those two (kSecond).
Attempt match_entry(const std::string &normalized_entry, const char *normalized_url);

}  // namespace webrelay::whitelist_tool
