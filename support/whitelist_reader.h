// Internal to the support library and the programs built with it: the one
// reader of the whitelist format and the matcher behind url_pattern_match.
// check_whitelist_stream and webrelay-whitelist both read files through it,
// so that they cannot drift apart. Not installed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "address.h"

namespace fwhub::whitelist {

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
// counts lines (a line may hold NUL bytes, which end what a piece says). A
// UTF-8 byte-order mark (EF BB BF) that begins the first piece is skipped.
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

// The normalised URL that entries are matched against, and what the rules
// read from it through the one reading of an address (address.h): its
// authority, the user information in front of the authority's last '@',
// and the host and port behind it. Built only from text that a NUL ends: the searches read up
// to it. What only some entries need (where the dots are) is worked out when
// first asked for, and kept for the next entry: a match that fails early
// costs no pass over the text.
class Url {
 public:
  // Implicit, so that the matcher takes either of the text's usual forms.
  Url(const char *text);  // NOLINT(google-explicit-constructor)
  // The string holds no NUL: its size is the text's length.
  Url(const std::string &text);  // NOLINT(google-explicit-constructor)

  std::string_view text() const { return text_; }
  // Where the authority ends: its first '/', '\\', '?' or '#', else the end.
  std::size_t authority_end() const {
    read_authority();
    return authority_end_;
  }
  // Just behind the authority's last '@'; 0 when it holds none.
  std::size_t user_end() const {
    read_authority();
    return user_end_;
  }
  // The first byte that a run of stars beginning the entry does not take:
  // the authority's end, or a ':' behind the user information.
  std::size_t first_run_barrier() const {
    read_authority();
    return first_run_barrier_;
  }
  // Whether the host (behind the user information, up to a ':' or the
  // authority's end) is four decimal numbers, as the browser writes them.
  bool host_is_ipv4() const;
  // Whether a search for a '.' segment failed on this text: from then on,
  // such searches are bounded by the dots below, which cost a pass over the
  // text once.
  bool dotted_search_failed() const { return dotted_search_failed_; }
  void note_failed_dotted_search() const { dotted_search_failed_ = true; }
  // The last '.'; the text's size when there is none.
  std::size_t last_dot() const {
    note_dots();
    return last_dot_;
  }
  // The last '.' that c follows; the text's size when there is none. (An
  // occurrence of the segment ".c..." begins there at the latest.)
  std::size_t last_dot_before(char c) const {
    note_dots();
    const std::uint32_t at = last_dot_before_[static_cast<unsigned char>(c)];
    // A text too long for the table: its last '.' is the bound.
    if (at == kNoDot) return last_dot_ >= kNoDot ? last_dot_ : text_.size();
    return at;
  }

 private:
  explicit Url(std::string_view text) : text_(text) {}
  void read_authority() const;
  void note_dots() const;

  std::string_view text_;
  // What a match needs of the text is worked out when it is first asked for.
  mutable bool authority_read_ = false;
  mutable std::size_t authority_end_ = 0;
  mutable std::size_t user_end_ = 0;
  mutable std::size_t first_run_barrier_ = 0;
  mutable bool dotted_search_failed_ = false;
  static constexpr std::uint32_t kNoDot = 0xffffffff;
  mutable bool dots_noted_ = false;
  mutable std::size_t last_dot_ = 0;
  mutable std::array<std::uint32_t, 256> last_dot_before_;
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
