// Internal to the support library and the programs built with it: the one
// reader of the whitelist format and the matcher behind url_pattern_match.
// check_whitelist_stream and webrelay-whitelist both read files through it,
// so that they cannot drift apart. Not installed.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "handles.h"

namespace fwhub::whitelist {

// is_in_url_whitelist on a list already open (and checked): the same
// progress lines, with whitelist_path as the list's name, and the same
// answer; file is read from its current position and closed.
int is_in_open_url_whitelist(const char *url, const char *whitelist_path, File file) noexcept;

// One read takes at most kMaxPieceBytes of a line, its line feed included,
// and a NUL. A longer line arrives in several pieces, each an entry of its own.
inline constexpr int kLineBuffer = 4095;
inline constexpr std::size_t kMaxPieceBytes = kLineBuffer - 1;

// What a piece of a file holds once trimmed.
enum class PieceKind { kBlank, kComment, kEntry };

struct Piece {
  char *text = nullptr;    // trimmed and NUL-terminated, in the reader's buffer
  std::size_t length = 0;  // of text
  int line = 0;            // 1-based line number
  int index = 0;           // 0 for the first piece of its line, then 1, 2...
  PieceKind kind = PieceKind::kBlank;
};

// Reads a file piece by piece, as fgets with kLineBuffer bytes does, and
// counts lines (a line may hold NUL bytes, which end what a piece says).
class Reader {
 public:
  explicit Reader(std::FILE *file);
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;

  // The next piece; false at the end of the file or on a read error. The
  // previous piece's text is overwritten.
  bool next(Piece &piece);
  // The next piece that is an entry: blanks and comments are passed over.
  bool next_entry(Piece &piece);
  // True when the reading stopped on a read error rather than at the end.
  bool failed() const { return std::ferror(file_) != 0; }

 private:
  bool read_piece(Piece &piece);

  std::FILE *file_;
  int line_ = 0;
  int index_ = 0;
  bool at_line_start_ = true;
  char buffer_[kLineBuffer];
};

// Cuts line at its first CR or LF, trims C-locale white space at both ends
// and writes the terminator behind the last non-blank character.
Piece trim(char *line);

// Prepares an entry for matching, in place: folded to lower case, a leading
// "https://" and then a leading "http://" removed, one trailing '/' removed.
void normalize_entry(Piece &entry);

// The URL as entries are compared with it, a pointer into folded_url (the URL
// already folded): it loses at most one web scheme, "https://" when it begins
// with it, else "http://". A browser given "https://http://x" goes to the
// host "http", so the second scheme stays.
const char *skip_web_scheme(const char *folded_url);

// The normalised URL that entries are matched against, followed by a NUL (as
// a C string or a std::string is). It keeps what searches from its start
// find, so that the entries of a file look each up once.
class Url {
 public:
  // Implicit, so that the matcher takes any of the text's usual forms.
  Url(std::string_view text) : text_(text) {}    // NOLINT(google-explicit-constructor)
  Url(const char *text) : text_(text) {}         // NOLINT(google-explicit-constructor)
  Url(const std::string &text) : text_(text) {}  // NOLINT(google-explicit-constructor)

  std::string_view text() const { return text_; }
  // The first byte that a '*' in the host does not take; the end if none.
  std::size_t first_host_barrier() const {
    return first_host_barrier_ != kUnknown ? first_host_barrier_ : find_first_host_barrier();
  }
  // The same for a '*' behind other characters of the host: '@' counts too.
  std::size_t first_inner_host_barrier() const {
    return first_inner_host_barrier_ != kUnknown ? first_inner_host_barrier_
                                                 : find_first_inner_host_barrier();
  }
  // The first '.'; the end if there is none.
  std::size_t first_dot() const { return first_dot_ != kUnknown ? first_dot_ : find_first_dot(); }
  // The last '.', asked only of a text that holds one.
  std::size_t last_dot() const { return last_dot_ != kUnknown ? last_dot_ : find_last_dot(); }

 private:
  static constexpr std::size_t kUnknown = std::string_view::npos;
  std::size_t find_first_host_barrier() const;
  std::size_t find_first_inner_host_barrier() const;
  std::size_t find_first_dot() const;
  std::size_t find_last_dot() const;
  std::string_view text_;
  mutable std::size_t first_host_barrier_ = kUnknown;
  mutable std::size_t first_inner_host_barrier_ = kUnknown;
  mutable std::size_t first_dot_ = kUnknown;
  mutable std::size_t last_dot_ = kUnknown;
};

// What one run of '*' of an entry took from the URL.
struct StarTake {
  std::string_view stars;  // the run, in the entry
  std::string_view taken;  // the text it stands for, in the URL
};

// Whether the normalised entry pattern matches the normalised URL text. When
// takes is given, it receives what each run of '*' took on the way (complete
// only when the answer is true). Allocates nothing without takes.
bool match(std::string_view pattern, const Url &text, std::vector<StarTake> *takes = nullptr);

enum class Attempt { kNoMatch, kFirst, kSecond };

// An entry matched as the reader does: as written (kFirst) or, when that
// fails and the entry has three or more characters and ends in "/*", without
// those two (kSecond).
Attempt match_entry(std::string_view entry, const Url &url, std::vector<StarTake> *takes = nullptr);

}  // namespace fwhub::whitelist
