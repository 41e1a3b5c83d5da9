// The whitelist file format and its matcher.
#include <cstdio>
#include <cstring>
#include <memory>

#include "internal.h"
#include "support.h"

namespace {

using fwhub::is_c_space;
using fwhub::to_lower_ascii;

// One read takes at most this many bytes of a line, its line feed included;
// a longer line is read in pieces, each an entry of its own.
constexpr int kLineBuffer = 4095;

struct FileCloser {
  void operator()(FILE *f) const noexcept { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

void fold_in_place(char *text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) text[i] = to_lower_ascii(text[i]);
}

// A piece of the line buffer; the reader keeps lengths so that it walks each
// entry as few times as it can.
struct Piece {
  char *text;
  std::size_t length;
};

// Cuts the line at its first CR or LF and trims blanks at both ends; writes
// the terminator behind the last non-blank character.
Piece trim_piece(char *line) {
  std::size_t end = std::strcspn(line, "\r\n");
  std::size_t start = 0;
  while (start < end && is_c_space(line[start])) ++start;
  while (end > start && is_c_space(line[end - 1])) --end;
  line[end] = '\0';
  return {line + start, end - start};
}

// Skips prefix (ASCII case ignored) at the start of piece.
void skip_prefix_of(Piece &piece, std::string_view prefix) {
  const char *rest = skip_prefix(piece.text, prefix.data());
  if (rest != piece.text) {
    piece.text += prefix.size();
    piece.length -= prefix.size();
  }
}

// Normalises an entry inside the line buffer: folded, web scheme removed,
// one trailing '/' removed.
void normalize_entry(Piece &entry) {
  fold_in_place(entry.text, entry.length);
  skip_prefix_of(entry, "https://");
  skip_prefix_of(entry, "http://");
  if (entry.length > 0 && entry.text[entry.length - 1] == '/') {
    entry.text[--entry.length] = '\0';
  }
}

// The matcher, given the length of the text. Only the first occurrence of
// each segment is tried: there is no backtracking. The pattern is only read.
int match_entry(const char *pattern, const char *text, std::size_t text_length) {
  const char *p = pattern;
  const char *t = text;
  const char *const text_end = text + text_length;
  // What failed searches have taught. Both facts stay true because the text
  // position only moves forward; without them an entry of many "*.x"
  // segments that are never found would scan the rest of the URL once per
  // segment, a cost that grows with the product of the two lengths.
  const char *next_dot = nullptr;  // first '.' at or after t, text_end if none
  const char *absent_segment = nullptr;  // not in the text from t on
  std::size_t absent_length = 0;
  for (;;) {
    if (*p == '\0') {
      while (*t == '/') ++t;
      return *t == '\0';
    }
    if (*t == '\0') {
      while (*p == '/' || *p == '*') ++p;
      return *p == '\0';
    }
    if (*p != '*') {
      if (*p != *t) return 0;
      ++p;
      ++t;
      continue;
    }
    while (*p == '*') ++p;
    if (*p == '\0') return 1;  // a trailing '*' takes the rest
    const char *segment_end = std::strchr(p, '*');
    if (segment_end == nullptr) segment_end = p + std::strlen(p);
    const std::size_t segment_length = static_cast<std::size_t>(segment_end - p);
    const bool known_absent = absent_segment != nullptr && absent_length == segment_length &&
                              std::memcmp(absent_segment, p, segment_length) == 0;
    if (!known_absent) {
      const char *search_from = t;
      if (*p == '.') {
        // An occurrence of this segment can only begin at a '.'.
        if (next_dot == nullptr || next_dot < t) {
          const void *dot = std::memchr(t, '.', static_cast<std::size_t>(text_end - t));
          next_dot = dot != nullptr ? static_cast<const char *>(dot) : text_end;
        }
        search_from = next_dot;
      }
      const void *found = memmem(search_from, static_cast<std::size_t>(text_end - search_from),
                                 p, segment_length);
      if (found != nullptr) {
        t = static_cast<const char *>(found) + segment_length;
        p = segment_end;
        continue;
      }
      absent_segment = p;
      absent_length = segment_length;
    }
    // "*.example.com" also covers "example.com" itself.
    if (*p == '.' && std::strncmp(t, p + 1, segment_length - 1) == 0) {
      t += segment_length - 1;
      p = segment_end;
      continue;
    }
    return 0;
  }
}

}  // namespace

extern "C" {

char *trim_line(char *line) { return trim_piece(line).text; }

char *lowercase_dup(const char *text) {
  char *copy = fwhub::dup_string(text);
  if (copy != nullptr) fold_in_place(copy, std::strlen(copy));
  return copy;
}

char *skip_prefix(const char *text, const char *prefix) {
  std::size_t i = 0;
  for (; prefix[i] != '\0'; ++i) {
    // text ends earlier: its NUL differs from the prefix's character.
    if (to_lower_ascii(text[i]) != to_lower_ascii(prefix[i])) return const_cast<char *>(text);
  }
  return const_cast<char *>(text + i);
}

int url_pattern_match(char *pattern, const char *text) {
  return match_entry(pattern, text, std::strlen(text));
}

int check_whitelist_stream(const char *normalized_url, FILE *file) {
  char buffer[kLineBuffer];
  const std::size_t url_length = std::strlen(normalized_url);
  int result = 0;
  // Stops at the first match: no further entry is read.
  while (result == 0 && std::fgets(buffer, kLineBuffer, file) != nullptr) {
    Piece entry = trim_piece(buffer);
    if (entry.length == 0 || *entry.text == '#') continue;
    normalize_entry(entry);
    std::printf("Read line from whitelist: %s\n", entry.text);
    result = match_entry(entry.text, normalized_url, url_length);
    if (result == 1) continue;
    if (entry.length >= 3) {
      char *last_two = entry.text + entry.length - 2;
      std::printf("final chars: %s\n", last_two);
      if (last_two[0] == '/' && last_two[1] == '*') {
        *last_two = '\0';
        result = match_entry(entry.text, normalized_url, url_length);
      }
    }
  }
  return result;
}

int is_in_url_whitelist(const char *url, const char *whitelist_path) {
  fatal_if(url == nullptr, L"Der Funktion is_in_url_whitelist wurde kein URL übergeben.");
  std::printf("* Check URL '%s' in whitelist '%s'\n", url,
              whitelist_path != nullptr ? whitelist_path : "(null)");
  const fwhub::CString lowered(lowercase_dup(url));
  // Without memory for the copy the URL counts as not listed: it then goes
  // to the remote browser, the safe side.
  if (!lowered) return 0;
  const char *normalized = skip_prefix(skip_prefix(lowered.get(), "https://"), "http://");
  std::printf("URL to compare is now: %s\n", normalized);
  if (whitelist_path == nullptr) return 0;
  const File file(std::fopen(whitelist_path, "re"));
  if (!file) return 0;
  return check_whitelist_stream(normalized, file.get());
}

}  // extern "C"
