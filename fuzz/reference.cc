#include "reference.h"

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

std::string_view strip_scheme(std::string_view folded) {
  if (folded.starts_with("https://")) folded.remove_prefix(8);
  if (folded.starts_with("http://")) folded.remove_prefix(7);
  return folded;
}

// The text up to its first NUL: what a C function sees of it.
std::string_view c_string(std::string_view bytes) {
  return bytes.substr(0, bytes.find('\0'));
}

}  // namespace

bool match(std::string_view pattern, std::string_view text) {
  // Pattern used up: only slashes may be left in the text.
  if (pattern.empty()) return text.find_first_not_of('/') == std::string_view::npos;
  // Text used up: only slashes and stars may be left in the pattern.
  if (text.empty()) return pattern.find_first_not_of("/*") == std::string_view::npos;
  // Any other pattern character stands for itself.
  if (pattern.front() != '*')
    return pattern.front() == text.front() && match(pattern.substr(1), text.substr(1));
  // A run of stars; at the end of the pattern it takes the rest of the text.
  const std::size_t after_stars = pattern.find_first_not_of('*');
  if (after_stars == std::string_view::npos) return true;
  pattern.remove_prefix(after_stars);
  const std::string_view segment = pattern.substr(0, pattern.find('*'));
  const std::string_view rest = pattern.substr(segment.size());
  // Only the first occurrence of the segment is ever tried.
  const std::size_t found = text.find(segment);
  if (found != std::string_view::npos) return match(rest, text.substr(found + segment.size()));
  // ".x" right behind a star also matches "x" at the star's own place.
  const std::string_view without_dot = segment.substr(1);
  if (segment.front() == '.' && text.starts_with(without_dot))
    return match(rest, text.substr(without_dot.size()));
  return false;
}

std::string trim(std::string_view line) {
  line = line.substr(0, line.find_first_of("\r\n"));
  while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
  while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
  return std::string(line);
}

std::string normalize_url(std::string_view url) {
  return std::string(strip_scheme(fold(url)));
}

bool read_whitelist(std::string_view normalized_url, std::string_view file,
                    std::size_t *consumed) {
  constexpr std::size_t kPiece = 4094;  // bytes per read, the line feed included
  std::size_t position = 0;
  while (position < file.size()) {
    // One read: up to and including the line feed, at most kPiece bytes.
    std::size_t length = std::min(kPiece, file.size() - position);
    const std::size_t line_feed = file.substr(position, length).find('\n');
    if (line_feed != std::string_view::npos) length = line_feed + 1;
    const std::string_view piece = file.substr(position, length);
    position += length;

    const std::string line = trim(c_string(piece));
    if (line.empty() || line.front() == '#') continue;
    const std::string folded = fold(line);
    std::string entry(strip_scheme(folded));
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
