#include "reference.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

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

// The first occurrence of segment in text at or after from, found by the C
// library; npos when there is none.
std::size_t search(std::string_view text, std::string_view segment, std::size_t from) {
  const void *found =
      memmem(text.data() + from, text.size() - from, segment.data(), segment.size());
  return found != nullptr ? static_cast<std::size_t>(static_cast<const char *>(found) - text.data())
                          : std::string_view::npos;
}

}  // namespace

Address::Address(std::string_view text) {
  authority = text.substr(0, text.find_first_of("/\\?#"));
  const std::size_t at = authority.rfind('@');
  user_end = at == std::string_view::npos ? 0 : at + 1;
}

namespace {

bool match_text(std::string_view pattern, std::string_view text, int *relaxations) {
  const Address address(text);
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
    // A run of stars; at the end of the pattern it takes the rest of the
    // text, but an '@' of the authority only when it begins the pattern too.
    const std::size_t stars = p;
    p = pattern.find_first_not_of('*', p);
    if (p == std::string_view::npos) return stars == 0 || t >= address.user_end;
    const std::string_view segment = pattern.substr(p, pattern.find('*', p) - p);
    const bool in_host = stars < host_end;
    // Only the first occurrence of the segment is ever tried. A run in the
    // host takes no '/', '\', '?', '#'; the first run of the pattern takes
    // the user information whole, and a ':' only inside it; any other run
    // takes neither a ':' nor an '@'.
    std::size_t found = search(text, segment, t);
    if (found != std::string_view::npos && in_host) {
      for (std::size_t i = t; i < found; ++i) {
        const char c = text[i];
        const bool barrier = c == '/' || c == '\\' || c == '?' || c == '#' ||
                             (c == ':' && (stars > 0 || i >= address.user_end)) ||
                             (c == '@' && stars > 0);
        if (barrier) {
          found = std::string_view::npos;
          break;
        }
      }
    }
    if (found != std::string_view::npos) {
      t = found + segment.size();
      p += segment.size();
      continue;
    }
    // ".x" right behind a star also matches "x" at the star's own place; in
    // the host only behind a star that begins the pattern or follows a '.'.
    const bool may_relax = !in_host || stars == 0 || pattern[stars - 1] == '.';
    if (may_relax && segment.front() == '.' && text.substr(t).starts_with(segment.substr(1))) {
      if (relaxations != nullptr) ++*relaxations;
      t += segment.size() - 1;
      p += segment.size();
      continue;
    }
    return false;
  }
}

bool digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool hex_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool name(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  const std::vector<std::string_view> labels = split(host, '.');
  for (const std::string_view label : labels) {
    if (label.empty() ||
        label.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") != std::string_view::npos)
      return false;
  }
  const std::string_view last = labels.back();
  const bool number =
      last.starts_with("0x") || last.starts_with("0X") ? hex_digits(last.substr(2)) : digits(last);
  return !number;
}

bool ipv4(std::string_view host) {
  const std::vector<std::string_view> parts = split(host, '.');
  if (parts.size() != 4) return false;
  for (const std::string_view part : parts) {
    if (part.empty() || part.size() > 3 || !digits(part) || (part.size() > 1 && part[0] == '0') ||
        std::stoi(std::string(part)) > 255)
      return false;
  }
  return true;
}

// Expands an IPv6 address (no brackets) into its eight pieces; false when
// it is none. "::" stands for as many zero pieces as are missing, and the
// last two pieces may be written as four decimal numbers.
bool ipv6_pieces(std::string_view text, unsigned pieces[8]) {
  std::vector<std::string_view> head;
  std::vector<std::string_view> tail;
  bool compressed = false;
  const std::size_t gap = text.find("::");
  if (gap != std::string_view::npos) {
    compressed = true;
    if (text.find("::", gap + 1) != std::string_view::npos) return false;
    if (gap > 0) head = split(text.substr(0, gap), ':');
    if (gap + 2 < text.size()) tail = split(text.substr(gap + 2), ':');
  } else {
    head = split(text, ':');
  }
  std::vector<unsigned> values;
  const auto add = [&values](const std::vector<std::string_view> &groups, bool last) {
    for (std::size_t i = 0; i < groups.size(); ++i) {
      const std::string_view group = groups[i];
      if (last && i + 1 == groups.size() && group.find('.') != std::string_view::npos) {
        if (!ipv4(group)) return false;
        const std::vector<std::string_view> parts = split(group, '.');
        values.push_back(std::stoul(std::string(parts[0])) * 256 +
                         std::stoul(std::string(parts[1])));
        values.push_back(std::stoul(std::string(parts[2])) * 256 +
                         std::stoul(std::string(parts[3])));
        continue;
      }
      if (group.empty() || group.size() > 4 || !hex_digits(group)) return false;
      values.push_back(std::stoul(std::string(group), nullptr, 16));
    }
    return true;
  };
  if (!add(head, !compressed)) return false;
  const std::size_t head_size = values.size();
  if (!add(tail, true)) return false;
  if (compressed ? values.size() > 7 : values.size() != 8) return false;
  const std::size_t zeros = 8 - values.size();
  for (std::size_t i = 0, v = 0; i < 8; ++i)
    pieces[i] = (i >= head_size && i < head_size + zeros) ? 0 : values[v++];
  return true;
}

// Bracketed, and written as the browser writes it: hex digits in lower
// case without leading zeros, the first longest run of two or more zero
// pieces as "::".
bool short_ipv6(std::string_view host) {
  if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
  const std::string_view inner = host.substr(1, host.size() - 2);
  unsigned pieces[8];
  if (!ipv6_pieces(inner, pieces)) return false;
  int best = -1;
  int best_length = 1;
  for (int i = 0; i < 8; ++i) {
    int length = 0;
    while (i + length < 8 && pieces[i + length] == 0) ++length;
    if (length > best_length) {
      best = i;
      best_length = length;
    }
  }
  std::string written;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      written += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    char group[8];
    std::snprintf(group, sizeof group, "%x", pieces[i]);
    written += group;
    if (i != 7) written += ':';
  }
  return written == inner;
}

bool dot_segment(std::string_view segment) {
  const std::string folded = fold(segment);
  for (const char *dots : {".", "%2e", "..", ".%2e", "%2e.", "%2e%2e"})
    if (folded == dots) return true;
  return false;
}

}  // namespace

bool match(std::string_view pattern, std::string_view text, int *relaxations) {
  if (!match_text(pattern, text, relaxations)) return false;
  // An entry whose host (less a port) is digits, '.' and '*' allows IPv4
  // addresses only.
  std::string_view entry_host = pattern.substr(0, pattern.find('/'));
  entry_host = entry_host.substr(0, entry_host.find(':'));
  const bool ipv4_entry = entry_host.find_first_of("0123456789") != std::string_view::npos &&
                          entry_host.find_first_not_of("0123456789.*") == std::string_view::npos;
  const Address address(text);
  std::string_view host = address.authority.substr(address.user_end);
  host = host.substr(0, host.find(':'));
  return !ipv4_entry || ipv4(host);
}

std::optional<std::string> read_as_browser(std::string_view text) {
  // The browser drops tabs and line breaks, and blanks and controls at the
  // end.
  if (text.find_first_of("\t\n\r") != std::string_view::npos) return std::nullopt;
  if (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) return std::nullopt;
  const Address address(text);
  std::string_view host = address.authority.substr(address.user_end);
  std::string_view port;
  bool has_port = false;
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':') return std::nullopt;
      has_port = true;
      port = host.substr(close + 2);
    }
    host = host.substr(0, close + 1);
    if (!short_ipv6(host)) return std::nullopt;
  } else {
    const std::size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
      has_port = true;
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
    }
    if (!name(host) && !ipv4(host)) return std::nullopt;
  }
  if (!port.empty() && (!digits(port) || port.size() > 5 || (port.size() > 1 && port[0] == '0') ||
                        std::stoul(std::string(port)) > 65535))
    return std::nullopt;
  const std::string_view rest = text.substr(address.authority.size());
  const std::string_view path = rest.substr(0, rest.find_first_of("?#"));
  if (path.find('\\') != std::string_view::npos) return std::nullopt;
  for (const std::string_view segment : split(path, '/'))
    if (dot_segment(segment)) return std::nullopt;
  // An empty port and http's own are none.
  if (has_port && (port.empty() || port == "80")) {
    const std::size_t host_end = static_cast<std::size_t>(host.data() + host.size() - text.data());
    std::string without(text.substr(0, host_end));
    without += rest;
    return without;
  }
  return std::string(text);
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

bool read_whitelist(std::string_view normalized, std::string_view file, std::size_t *consumed) {
  const std::optional<std::string> read = read_as_browser(normalized);
  if (!read) {
    if (consumed != nullptr) *consumed = 0;
    return false;
  }
  const std::string_view normalized_url = *read;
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
