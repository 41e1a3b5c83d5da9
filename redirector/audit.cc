#include "audit.h"

#include <syslog.h>

#include "site_settings.h"

namespace webrelay {
namespace {

constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool all_digits(std::string_view text) {
  for (const char c : text)
    if (!is_digit(c)) return false;
  return true;
}

// The length of the scheme that url begins with (letters, digits, '+', '-'
// and '.' behind a letter, then ':'), or 0. "example.com:8080/" has the
// form too, but a browser reads it as a host and a port.
std::size_t scheme_length(std::string_view url) {
  if (url.empty() || !is_alpha(url[0])) return 0;
  std::size_t i = 1;
  while (i < url.size() &&
         (is_alpha(url[i]) || is_digit(url[i]) || url[i] == '+' || url[i] == '-' || url[i] == '.'))
    ++i;
  if (i == url.size() || url[i] != ':') return 0;
  const std::string_view behind = url.substr(i + 1);
  const std::string_view port = behind.substr(0, behind.find_first_of("/\\?#"));
  if (!port.empty() && all_digits(port)) return 0;
  return i;
}

// Appends text, folded to lower case when asked, with every byte outside
// printable ASCII, the blank (which separates the fields) and the backslash
// (which begins an escape) written as \xHH.
void append_escaped(std::string &record, std::string_view text, bool fold) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f || c == '\\') {
      record += {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0xf]};
    } else {
      record += fold ? to_lower(c) : c;
    }
  }
}

const char *way_of(Route route) {
  switch (route) {
    case Route::kLocal: return "local";
    case Route::kHanded: return "handed";
    case Route::kStarted: return "started";
    case Route::kLocalFailed: return "local-failed";
    case Route::kViewerFailed: return "viewer-failed";
  }
  return "unknown";
}

}  // namespace

Origin read_origin(std::string_view url) {
  Origin origin;
  std::string_view rest = url;
  if (const std::size_t length = scheme_length(url); length > 0) {
    origin.scheme = url.substr(0, length);
    rest = url.substr(length + 1);
    // "mailto:", "javascript:": no host to show, and the rest may be
    // anything.
    if (!rest.starts_with("//")) return origin;
    rest.remove_prefix(2);
  }
  origin.has_authority = true;
  std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close != std::string_view::npos) {
      origin.host = authority.substr(0, close + 1);
      origin.port = authority.substr(close + 1);
      if (origin.port.starts_with(':')) origin.port.remove_prefix(1);
      return origin;
    }
  }
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && all_digits(authority.substr(colon + 1))) {
    origin.host = authority.substr(0, colon);
    origin.port = authority.substr(colon + 1);
  } else {
    origin.host = authority;
  }
  return origin;
}

std::string format_route_record(Route route, std::string_view url, const Listing *listing) {
  const Origin origin = read_origin(url);
  std::string record = way_of(route);
  record += ' ';
  // A browser puts "http://" in front of an address without a scheme.
  append_escaped(record, origin.scheme.empty() ? "http" : origin.scheme, true);
  record += ':';
  if (origin.has_authority) {
    record += "//";
    append_escaped(record, origin.host, true);
    if (!origin.port.empty()) {
      record += ':';
      append_escaped(record, origin.port, false);
    }
  }
  if (listing != nullptr) {
    record += " by ";
    append_escaped(record, listing->list, false);
    record += ':';
    record += listing->line > 0 ? std::to_string(listing->line) : "?";
  }
  return record;
}

bool is_audit_enabled(const char *path) { return !is_turned_off("Audit", path); }

void record_route(Route route, std::string_view url, const Listing *listing) {
  if (!is_audit_enabled()) return;
  const std::string record = format_route_record(route, url, listing);
  // Without LOG_CONS or LOG_PERROR: a system log that cannot be reached
  // drops the record, and nothing reaches the console or the run's output.
  openlog("webrelay", LOG_PID, LOG_USER);
  syslog(LOG_INFO, "%s", record.c_str());
  closelog();
}

}  // namespace webrelay
