// The whitelist file format and its matcher.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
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

// Which segments of an entry still occur ahead in the text.
//
// A failed search scans the whole rest of the text. An entry of many
// different segments that are never found, each matched by the '.'
// relaxation instead, would pay that once per segment: a cost that grows with
// the product of the entry's and the URL's lengths. But a segment is absent
// from the text at or after position t exactly when its last occurrence in the
// text begins before t. One left-to-right pass of an Aho-Corasick automaton
// over the entry's segments finds the last occurrence of every segment, and
// then a failed search costs nothing. A successful search still runs memmem
// from t; it costs about what the text position then advances.
//
// Everything lives in fixed arrays on the stack (the matcher allocates
// nothing), sized for the longest entry that the reader hands over.
class SegmentIndex {
 public:
  // Longer patterns keep to the plain searches.
  static constexpr std::size_t kMaxPattern = kLineBuffer - 1;

  // Builds the automaton over the segments of pattern, which stands at a
  // '*', and records where each one last ends in [from, text_end). False
  // when the pattern or the text does not fit the arrays.
  bool build(const char *pattern, const char *from, const char *text_end) {
    from_ = from;
    if (static_cast<std::size_t>(text_end - from) >= std::numeric_limits<Offset>::max()) return false;
    std::memset(root_next_, 0, sizeof root_next_);
    first_child_[0] = 0;
    last_end_[0] = 0;
    nodes_ = 1;
    segments_ = 0;
    next_segment_ = 0;
    for (const char *p = pattern;;) {
      while (*p == '*') ++p;
      if (*p == '\0') break;
      if (segments_ == kMaxSegments) return false;
      Node node = 0;
      for (; *p != '*' && *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        Node next = child(node, c);
        if (next == 0) {
          if (nodes_ == kMaxNodes) return false;
          next = add_child(node, c);
        }
        node = next;
      }
      segment_node_[segments_++] = node;
    }
    link_failures();
    record_last_ends(text_end);
    return true;
  }

  // Whether the next segment of the pattern, in the pattern's order, occurs
  // at or after t. Each segment behind the '*' that build() was given must be
  // asked about exactly once, in order.
  bool next_occurs_from(std::size_t segment_length, const char *t) {
    const Offset last_end = last_end_[segment_node_[next_segment_++]];
    return last_end != 0 && last_end - segment_length >= static_cast<std::size_t>(t - from_);
  }

 private:
  using Node = std::uint16_t;    // 0 is the root, and "none" where a child is asked for
  using Offset = std::uint32_t;  // end of an occurrence behind from_; 0: none
  // One node per pattern byte at most, plus the root; every segment takes a
  // '*' and at least one byte.
  static constexpr std::size_t kMaxNodes = kMaxPattern + 1;
  static constexpr std::size_t kMaxSegments = (kMaxPattern + 1) / 2;

  Node child(Node node, unsigned char c) const {
    if (node == 0) return root_next_[c];  // the busiest node gets a table
    for (Node n = first_child_[node]; n != 0; n = next_sibling_[n]) {
      if (byte_[n] == c) return n;
    }
    return 0;
  }

  Node add_child(Node parent, unsigned char c) {
    const auto node = static_cast<Node>(nodes_++);
    byte_[node] = c;
    first_child_[node] = 0;
    last_end_[node] = 0;
    next_sibling_[node] = first_child_[parent];
    first_child_[parent] = node;
    if (parent == 0) root_next_[c] = node;
    return node;
  }

  // Breadth first, so that a node's failure link (a shorter string) is set
  // before the node's children need it; order_ keeps that order.
  void link_failures() {
    std::size_t queued = 0;
    order_[queued++] = 0;
    for (std::size_t i = 0; i < queued; ++i) {
      const Node node = order_[i];
      for (Node n = first_child_[node]; n != 0; n = next_sibling_[n]) {
        order_[queued++] = n;
        fail_[n] = 0;
        if (node == 0) continue;
        for (Node f = fail_[node];; f = fail_[f]) {
          const Node next = child(f, byte_[n]);
          if (next != 0) {
            fail_[n] = next;
            break;
          }
          if (f == 0) break;
        }
      }
    }
  }

  // The state after each byte is the longest pattern prefix that ends there;
  // every segment ending there is that state or on its failure chain. Only
  // the state is stamped, and the stamps are then handed down the failure
  // links, deepest nodes first: per byte one stamp, not one per segment.
  void record_last_ends(const char *text_end) {
    Node state = 0;
    for (const char *s = from_; s < text_end; ++s) {
      const auto c = static_cast<unsigned char>(*s);
      Node next;
      while ((next = child(state, c)) == 0 && state != 0) state = fail_[state];
      state = next;
      last_end_[state] = static_cast<Offset>(s + 1 - from_);
    }
    for (std::size_t i = nodes_ - 1; i > 0; --i) {
      const Node node = order_[i];
      last_end_[fail_[node]] = std::max(last_end_[fail_[node]], last_end_[node]);
    }
  }

  const char *from_ = nullptr;
  std::size_t nodes_ = 0;
  std::size_t segments_ = 0;
  std::size_t next_segment_ = 0;
  Node root_next_[256];
  Node first_child_[kMaxNodes];
  Node next_sibling_[kMaxNodes];
  Node fail_[kMaxNodes];
  Node order_[kMaxNodes];
  unsigned char byte_[kMaxNodes];
  Offset last_end_[kMaxNodes];
  Node segment_node_[kMaxSegments];
};

// Below this many segments the plain searches cost at most a few passes over
// the text, less than building an index; ordinary entries stay as fast.
constexpr int kMinIndexedSegments = 8;

// Whether the rest of the pattern is worth an index: star is the '*' in
// front of the segment whose search failed, segment_end the end of that
// segment. Asked once per entry at most; a byte loop, as entries are short.
bool worth_indexing(const char *star, const char *segment_end) {
  int segments = 1;
  for (const char *p = segment_end; *p != '\0'; ++p) {
    // A segment begins behind each run of stars that the pattern goes on after.
    if (p[0] == '*' && p[1] != '*' && p[1] != '\0' && ++segments == kMinIndexedSegments) {
      return strnlen(star, SegmentIndex::kMaxPattern + 1) <= SegmentIndex::kMaxPattern;
    }
  }
  return false;
}

int match_with_index(const char *pattern, const char *text, const char *text_end);

// The two ways the matcher learns that a search would fail.
enum class Searches {
  kPlain,    // from the failed searches themselves; may hand over to an index
  kIndexed,  // from an index of the rest of the entry's segments
};

// The matcher from pattern position p and text position t on. Only the first
// occurrence of each segment is tried: there is no backtracking. The pattern
// is only read. With an index, failed searches are answered by it; without
// one, when may_index, the first failed search of an entry with many segments
// hands the rest over to an index. (A template, so that ordinary entries pay
// next to nothing for the index.)
template <Searches kSearches>
int match_from(const char *p, const char *t, const char *const text_end, SegmentIndex *index,
               bool may_index) {
  constexpr bool kIndexed = kSearches == Searches::kIndexed;
  // What failed searches have taught. Both facts stay true because the text
  // position only moves forward; they spare repeated segments and '.'
  // segments most of their searches even without an index.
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
    const char *const star = p;
    while (*p == '*') ++p;
    if (*p == '\0') return 1;  // a trailing '*' takes the rest
    const char *segment_end = std::strchr(p, '*');
    if (segment_end == nullptr) segment_end = p + std::strlen(p);
    const std::size_t segment_length = static_cast<std::size_t>(segment_end - p);
    const bool known_absent =
        kIndexed ? !index->next_occurs_from(segment_length, t)
                 : absent_segment != nullptr && absent_length == segment_length &&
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
      // The first failed search decides: it is the last one to scan the rest
      // of the text in vain.
      if (!kIndexed && may_index) {
        if (worth_indexing(star, segment_end)) return match_with_index(star, t, text_end);
        may_index = false;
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

// Apart from match_from so that only the entries that need it carry the
// index's stack frame.
[[gnu::noinline]] int match_with_index(const char *pattern, const char *text,
                                       const char *text_end) {
  SegmentIndex index;
  if (!index.build(pattern, text, text_end)) {
    return match_from<Searches::kPlain>(pattern, text, text_end, nullptr, false);
  }
  return match_from<Searches::kIndexed>(pattern, text, text_end, &index, false);
}

// The matcher, given the length of the text.
int match_entry(const char *pattern, const char *text, std::size_t text_length) {
  return match_from<Searches::kPlain>(pattern, text, text + text_length, nullptr, true);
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
