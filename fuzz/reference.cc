#include "reference.h"

#include <algorithm>

namespace reference {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string fold(std::string_view text) {
  std::string folded(text);
  for (char &c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

// Entries lose "https://" and then "http://".
std::string_view strip_schemes(std::string_view folded) {
  if (folded.starts_with("https://")) folded.remove_prefix(8);
  if (folded.starts_with("http://")) folded.remove_prefix(7);
  return folded;
}

// The text up to its first NUL: what a C function sees of it.
std::string_view c_string(std::string_view bytes) { return bytes.substr(0, bytes.find('\0')); }

}  // namespace

bool match(std::string_view pattern, std::string_view text, int *relaxations) {
  // A run of stars in front of the entry's first '/' that does not end the
  // entry stays in the host: it never stands for one of these, and unless it
  // begins the entry, not for an '@' either (a user name ends there).
  constexpr std::string_view kHostBarriers = "/\\?#:";
  constexpr std::string_view kInnerHostBarriers = "/\\?#:@";
  const std::size_t host_end = pattern.find('/');
  std::size_t p = 0;
  std::size_t t = 0;
  for (;;) {
    // Pattern used up: only slashes may be left in the text.
    if (p == pattern.size()) return text.find_first_not_of('/', t) == std::string_view::npos;
    // Text used up: only slashes and stars may be left in the pattern.
    if (t == text.size()) return pattern.find_first_not_of("/*", p) == std::string_view::npos;
    // Any other pattern character stands for itself.
    if (pattern[p] != '*') {
      if (pattern[p] != text[t]) return false;
      ++p;
      ++t;
      continue;
    }
    // A run of stars; at the end of the pattern it takes the rest of the text.
    const std::size_t stars = p;
    p = pattern.find_first_not_of('*', p);
    if (p == std::string_view::npos) return true;
    const std::string_view segment = pattern.substr(p, pattern.find('*', p) - p);
    // Only the first occurrence of the segment is ever tried; behind a run in
    // the host it counts only when the text up to it holds no barrier.
    std::size_t found = text.find(segment, t);
    if (found != std::string_view::npos && stars < host_end &&
        text.substr(t, found - t).find_first_of(stars == 0 ? kHostBarriers : kInnerHostBarriers) !=
            std::string_view::npos)
      found = std::string_view::npos;
    if (found != std::string_view::npos) {
      t = found + segment.size();
      p += segment.size();
      continue;
    }
    // ".x" right behind a star also matches "x" at the star's own place.
    if (segment.front() == '.' && text.substr(t).starts_with(segment.substr(1))) {
      if (relaxations != nullptr) ++*relaxations;
      t += segment.size() - 1;
      p += segment.size();
      continue;
    }
    return false;
  }
}

std::string trim(std::string_view line) {
  line = line.substr(0, line.find_first_of("\r\n"));
  while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
  while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
  return std::string(line);
}

// A URL loses one web scheme at most.
std::string normalize_url(std::string_view url) {
  const std::string folded = fold(url);
  std::string_view rest = folded;
  if (rest.starts_with("https://"))
    rest.remove_prefix(8);
  else if (rest.starts_with("http://"))
    rest.remove_prefix(7);
  return std::string(rest);
}

bool read_whitelist(std::string_view normalized_url, std::string_view file, std::size_t *consumed) {
  constexpr std::size_t kPiece = 4094;  // bytes per read, the line feed included
  std::size_t position = 0;
  while (position < file.size()) {
    // One read: up to and including the line feed, at most kPiece bytes.
    std::size_t length = std::min(kPiece, file.size() - position);
    const std::size_t line_feed = file.substr(position, length).find('\n');
    if (line_feed != std::string_view::npos) length = line_feed + 1;
    std::string_view piece = file.substr(position, length);
    // A UTF-8 byte-order mark in front of the first piece is skipped.
    if (position == 0 && piece.starts_with("\xef\xbb\xbf")) piece.remove_prefix(3);
    position += length;

    const std::string line = trim(c_string(piece));
    if (line.empty() || line.front() == '#') continue;
    const std::string folded = fold(line);
    std::string entry(strip_schemes(folded));
    if (!entry.empty() && entry.back() == '/') entry.pop_back();

    bool matched = match(entry, normalized_url);
    if (!matched && entry.size() >= 3 && entry.ends_with("/*"))
      matched = match(std::string_view(entry).substr(0, entry.size() - 2), normalized_url);
    if (matched) {
      if (consumed != nullptr) *consumed = position;
      return true;
    }
  }
  if (consumed != nullptr) *consumed = position;
  return false;
}

}  // namespace reference
