#include "lint_forms.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "internal.h"
#include "list_encoding.h"
#include "terminal.h"

namespace webrelay::whitelist_tool {
namespace {

constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";
// Of each line, as much as two pieces of the reader hold.
constexpr std::size_t kKeptBytes = 2 * 4095;

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && fwhub::is_c_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && fwhub::is_c_space(text.back())) text.remove_suffix(1);
  return text;
}

// The finding for one line of the file, as it stands between its line
// feeds; none when the reading takes all of it.
std::optional<std::string> hidden_tail(std::string_view line) {
  const std::string_view text = trimmed(line);
  if (text.starts_with('#')) return std::nullopt;
  const std::size_t cut = text.find_first_of(std::string_view("\0\r", 2));
  if (cut == std::string_view::npos) return std::nullopt;
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(text[cut]));
  const std::string_view read = trimmed(text.substr(0, cut));
  const std::string_view rest = text.substr(cut + 1);
  if (rest.find_first_not_of(std::string_view("\0\r\t\v\f ", 6)) == std::string_view::npos)
    return quoted(text) + " holds the control byte " + hex + ", which no address holds; remove it";
  return quoted(text) + " holds the control byte " + hex +
         ", where webrelay's reading of the line ends: it reads " +
         (read.empty() ? std::string("nothing of the line") : quoted(read)) +
         " and never the rest; write one entry a line, without the control byte";
}

// The optimal string alignment distance of two short words: edits of one
// character, and swaps of two neighbours.
std::size_t distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

bool is_letter(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Where a malformed scheme ends in the folded entry, and the scheme meant.
struct BadScheme {
  std::size_t end = 0;
  std::string_view meant;  // "http" or "https"
};

std::optional<BadScheme> bad_scheme(std::string_view folded) {
  const auto run_end = [&folded](std::size_t from, std::string_view bytes) {
    const std::size_t end = folded.find_first_not_of(bytes, from);
    return end == std::string_view::npos ? folded.size() : end;
  };
  for (const std::string_view scheme : {std::string_view("https"), std::string_view("http")}) {
    if (!folded.starts_with(scheme)) continue;
    const std::string_view rest = folded.substr(scheme.size());
    if (rest.starts_with(':')) {
      const std::string_view after = rest.substr(1);
      // "http://host": as it should be; "http:8080" names the host "http"
      // with a port.
      if (after.starts_with("//") && !after.substr(2).starts_with('/') &&
          !after.substr(2).starts_with('\\'))
        return std::nullopt;
      if (!after.empty() && (is_digit(after[0]) || after[0] == '*')) return std::nullopt;
      return BadScheme{run_end(scheme.size(), ":/\\"), scheme};
    }
    // The colon left out or mistyped: "https//x", "http;//x".
    if (rest.size() >= 2 &&
        (rest[0] == '/' || rest[0] == '\\' || rest[0] == ';' || rest[0] == '.' || rest[0] == ',')) {
      const std::size_t slashes = rest[0] == '/' || rest[0] == '\\' ? 0 : 1;
      if (rest.substr(slashes).starts_with("//") || rest.substr(slashes).starts_with("\\\\"))
        return BadScheme{run_end(scheme.size(), ";.,:/\\"), scheme};
    }
    return std::nullopt;
  }
  // A misspelt name in front of "://": "htp://x", "htps://x".
  const std::size_t colon = folded.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view name = folded.substr(0, colon);
  if (!std::all_of(name.begin(), name.end(), is_letter)) return std::nullopt;
  const std::size_t to_http = distance(name, "http");
  const std::size_t to_https = distance(name, "https");
  if (std::min(to_http, to_https) != 1) return std::nullopt;
  return BadScheme{run_end(colon, ":/\\"), to_https < to_http ? "https" : "http"};
}

// Bytes that a host which a browser contacts can hold: a name's letters,
// digits, '-', '_' and '.', and the entry's '*'. Bytes above 0x7f, blanks
// and control bytes have findings of their own.
bool may_stand_in_host(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return is_letter(c) || is_digit(c) || c == '-' || c == '_' || c == '.' || c == '*' ||
         byte >= 0x80 || byte < 0x20 || byte == 0x7f || c == ' ';
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The host with its %XX sequences decoded, as the browser contacts it;
// none when it is not well formed.
std::optional<std::string> percent_decoded(std::string_view host) {
  std::string decoded;
  for (std::size_t i = 0; i < host.size(); ++i) {
    if (host[i] != '%') {
      decoded += host[i];
      continue;
    }
    if (i + 2 >= host.size()) return std::nullopt;
    const int high = hex_value(host[i + 1]);
    const int low = hex_value(host[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded += fwhub::to_lower_ascii(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return decoded;
}

bool clean_host(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return may_stand_in_host(c) && static_cast<unsigned char>(c) > 0x20 &&
           static_cast<unsigned char>(c) != 0x7f;
  });
}

}  // namespace

std::string shown(std::string_view text) {
  std::string result;
  fwhub::escape_control_bytes(
      text, [&result](const char *data, std::size_t size) { result.append(data, size); });
  for (std::size_t at; (at = result.find(kByteOrderMark)) != std::string::npos;)
    result.replace(at, kByteOrderMark.size(), "\\xef\\xbb\\xbf");
  return result;
}

// Appended rather than joined with operator+, which GCC 12 at -O3 takes for
// an overlapping copy (-Wrestrict).
std::string quoted(std::string_view text) {
  std::string result(1, '\'');
  result += shown(text);
  result += '\'';
  return result;
}

std::optional<std::string> encoding_finding(int fd) {
  const std::string fault = fwhub::encoding_fault(fwhub::judge_list_encoding(fd));
  if (fault.empty()) return std::nullopt;
  return "the file " + fault;
}

std::map<int, std::string> hidden_tail_findings(int fd) {
  std::map<int, std::string> findings;
  std::string line;
  int number = 1;
  const auto end_line = [&] {
    std::string_view text = line;
    if (number == 1 && text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    if (std::optional<std::string> finding = hidden_tail(text))
      findings.emplace(number, std::move(*finding));
    line.clear();
    ++number;
  };
  std::array<char, 64 * 1024> buffer;
  off_t offset = 0;
  for (;;) {
    const ssize_t n = pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the reader itself tells a read error
    offset += n;
    for (const char c : std::string_view(buffer.data(), static_cast<std::size_t>(n))) {
      if (c == '\n')
        end_line();
      else if (line.size() < kKeptBytes)  // a longer line has a finding of its own
        line += c;
    }
  }
  if (!line.empty()) end_line();
  return findings;
}

std::optional<std::string> malformed_scheme_finding(std::string_view written) {
  std::string folded(written);
  for (char &c : folded) c = fwhub::to_lower_ascii(c);
  const std::optional<BadScheme> bad = bad_scheme(folded);
  if (!bad) return std::nullopt;
  const std::string_view rest = written.substr(bad->end);
  const std::string meant = std::string(bad->meant) + "://";
  return quoted(written) + ": the scheme " + shown(written.substr(0, bad->end)) +
         " is a malformed " + meant + ", which stays part of the entry, so it matches no address " +
         "that a browser opens; " +
         (rest.empty() ? std::string("write the host alone") : "write " + shown(rest));
}

std::optional<std::string> host_byte_finding(std::string_view written,
                                             std::string_view normalized) {
  // The host part: behind the user information, in front of a port, of the
  // authority (up to the first '/', '\\', '?' or '#').
  const std::size_t authority_end = std::min(normalized.find_first_of("/\\?#"), normalized.size());
  const std::size_t at = normalized.substr(0, authority_end).rfind('@');
  const std::size_t host_begin = at == std::string_view::npos ? 0 : at + 1;
  if (normalized.substr(host_begin).starts_with('[')) return std::nullopt;  // IPv6
  const std::size_t host_end =
      std::min(normalized.substr(0, authority_end).find(':', host_begin), authority_end);
  const std::string_view host = normalized.substr(host_begin, host_end - host_begin);
  std::string bytes;  // the wrong ones, each once, in order
  for (const char c : host)
    if (!may_stand_in_host(c) && bytes.find(c) == std::string::npos) bytes += c;
  if (bytes.empty()) return std::nullopt;

  const auto with_host = [&](std::string_view other) {
    std::string entry(normalized.substr(0, host_begin));
    entry += other;
    entry += normalized.substr(host_end);
    return entry;
  };
  std::string instead;
  const bool separators = bytes.find_first_not_of(",;|") == std::string::npos;
  std::vector<std::string_view> hosts;
  for (std::size_t from = 0; separators && from <= host.size();) {
    const std::size_t to = std::min(host.find_first_of(",;|", from), host.size());
    hosts.push_back(trimmed(host.substr(from, to - from)));  // "a.org, b.org"
    from = to + 1;
  }
  if (separators && std::all_of(hosts.begin(), hosts.end(), [](std::string_view h) {
        return h.find('.') != std::string_view::npos && clean_host(h);
      })) {
    // A list of hosts on one line.
    instead = "write each on a line of its own:";
    for (const std::string_view h : hosts) instead += " " + shown(with_host(h));
  } else if (bytes.find_first_not_of(",;") == std::string::npos &&
             host.find(' ') == std::string_view::npos) {
    // A ',' or ';' typed for a '.'.
    std::string dotted(host);
    std::replace_if(
        dotted.begin(), dotted.end(), [](char c) { return c == ',' || c == ';'; }, '.');
    instead = "write " + shown(with_host(dotted));
  } else if (const std::optional<std::string> decoded = percent_decoded(host);
             bytes == "%" && decoded && clean_host(*decoded)) {
    instead = "write " + shown(with_host(*decoded)) + ", the host as the browser contacts it";
  } else {
    instead =
        "write the host as a browser contacts it: letters, digits, '-' and '_' in labels "
        "separated by '.'";
  }
  std::string listed;
  for (const char c : bytes) {
    if (!listed.empty()) listed += ", ";
    listed += '\'';
    listed += c;
    listed += '\'';
  }
  return quoted(written) + ": the host holds " + listed +
         ", which no host that a browser contacts holds, so the entry never opens an address "
         "locally; " +
         instead;
}

}  // namespace webrelay::whitelist_tool
