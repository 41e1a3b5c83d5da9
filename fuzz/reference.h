// A second, deliberately plain implementation of the whitelist rules: the
// oracle that the matcher's tests and the fuzz targets check the library
// against, and the plain transcription that the benchmark measures it
// against. It shares no code with the library and follows the rules one by
// one: every search scans the whole rest of the URL with the C library's
// memmem, and what a run of stars took is checked once it is found.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace reference {

// What the rules read from a normalised URL: its authority, up to the first
// '/', '\', '?' or '#', and where its user information ends: just behind
// the authority's last '@' (0 without one).
struct Address {
  explicit Address(std::string_view text);
  std::string_view authority;
  std::size_t user_end;
};

// Matching one normalised entry against the normalised URL; an entry whose
// host (less a port) is digits, '.' and '*' matches only an IPv4 host.
// Counts in *relaxations how often a '.' segment matched without its '.'.
bool match(std::string_view pattern, std::string_view text, int *relaxations = nullptr);

// The normalised URL (read as what follows "http://") as the browser reads
// it, when that is its text but for an empty port or port 80, which are
// dropped; none when the browser reads it otherwise: tabs or line breaks in
// it, a blank or control at its end, a host that is not a name, four
// decimal numbers or a bracketed IPv6 address in its short form, a port
// that is not 1 to 5 digits up to 65535 without a leading zero, a '\' or a
// "." or ".." segment in its path.
std::optional<std::string> read_as_browser(std::string_view normalized_url);

// A line cut at its first CR or LF, with C-locale white space removed at both
// ends.
std::string trim(std::string_view line);

// The URL folded to lower case, then "https://" removed, or else "http://".
std::string normalize_url(std::string_view url);

// The answer of reading a whole whitelist file: whether an entry matches
// the URL as the browser reads it (never when it reads it otherwise).
// When one does, *consumed is the number of bytes read up to and including
// the piece that held it.
bool read_whitelist(std::string_view normalized_url, std::string_view file, std::size_t *consumed);

}  // namespace reference
