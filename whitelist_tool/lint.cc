#include "lint.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "handles.h"
#include "internal.h"
#include "whitelist_reader.h"

namespace webrelay::whitelist_tool {
namespace {

namespace whitelist = fwhub::whitelist;

// An entry as written (trimmed) and as the reader prepares it for matching.
struct Entry {
  std::string written;
  std::string normalized;
};

bool matches(const std::string &normalized_entry, const std::string &url) {
  return whitelist::match_entry(normalized_entry, url) != whitelist::Attempt::kNoMatch;
}

bool all_stars(std::string_view text) {
  return !text.empty() && text.find_first_not_of('*') == std::string_view::npos;
}

// "ftp://" in "ftp://example.com": a scheme that is left in the entry after
// the web schemes were removed. Addresses are compared without theirs.
std::optional<std::string_view> leftover_scheme(std::string_view entry) {
  const std::size_t colon = entry.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  if (entry.find('/') < colon) return std::nullopt;  // "://" only in the path
  return entry.substr(0, colon + 3);
}

// A blank followed by '#': what looks like a comment behind the entry.
bool has_trailing_comment(std::string_view entry) {
  for (std::size_t i = 1; i < entry.size(); ++i)
    if (entry[i] == '#' && fwhub::is_c_space(entry[i - 1])) return true;
  return false;
}

// An entry that takes every address: '*' alone, or alone but for the
// trailing "/*" that the second attempt removes.
bool matches_everything(std::string_view entry) {
  if (all_stars(entry)) return true;
  return entry.size() >= 3 && entry.ends_with("/*") && all_stars(entry.substr(0, entry.size() - 2));
}

// The part in front of a trailing '*' that stands in the host (no '/' before
// it), so the '*' also takes other hosts: "example.com" for "example.com*".
// The second attempt's "/*" is looked through: "example.com*/*" counts too.
std::optional<std::string> open_host_prefix(std::string_view entry) {
  if (entry.size() >= 3 && entry.ends_with("/*")) {
    std::optional<std::string> inner = open_host_prefix(entry.substr(0, entry.size() - 2));
    if (inner) return inner;
  }
  if (!entry.ends_with('*') || all_stars(entry)) return std::nullopt;
  const std::string_view prefix = entry.substr(0, entry.find_last_not_of('*') + 1);
  if (prefix.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(prefix);
}

// A '*' in front of the entry's first '/' stays inside the host. The segment
// behind such a '*' that begins with a path, a query or a fragment (no '.'
// or ':' in front of its first '/', '?' or '#', so it names no host, scheme
// or port) shows a '*' meant to take a host and more: "*/login" once matched
// "example.com/app/login" and now matches only "example.com/login".
std::optional<std::string> segment_behind_host_star(std::string_view entry) {
  const std::size_t host_end = entry.find('/');
  for (std::size_t p = entry.find('*'); p < host_end && p != std::string_view::npos;
       p = entry.find('*', p)) {
    while (p < entry.size() && entry[p] == '*') ++p;
    if (p == entry.size()) break;  // a trailing '*' still takes anything
    const std::string_view segment = entry.substr(p, entry.find('*', p) - p);
    const std::size_t mark = segment.find_first_of("/?#");
    if (mark == std::string_view::npos) continue;
    if (segment.substr(0, mark).find_first_of(".:") == std::string_view::npos)
      return std::string(segment);
  }
  return std::nullopt;
}

// Addresses of other hosts that the entry really matches, shown as examples:
// each is checked with the library's matcher before it is named.
std::string foreign_examples(const std::string &normalized, const std::string &prefix) {
  std::string host = prefix;
  // A '*' inside the prefix stands for some name.
  for (std::size_t at; (at = host.find('*')) != std::string::npos;) host.replace(at, 1, "www");
  std::vector<std::string> candidates;
  if (host.ends_with('.'))
    candidates = {host + "evil.net"};
  else if (host.ends_with(':'))
    candidates = {host + "1@evil.net"};
  else
    candidates = {host + ".evil.net", host + "@evil.net"};
  std::string examples;
  for (const std::string &candidate : candidates) {
    if (!matches(normalized, candidate)) continue;
    examples += examples.empty() ? "" : " and ";
    examples += candidate;
  }
  return examples;
}

bool looks_like_host(std::string_view prefix) {
  const char last = prefix.empty() ? '\0' : prefix.back();
  return ((last >= 'a' && last <= 'z') || (last >= '0' && last <= '9'));
}

struct Checker {
  LintResult result;
  std::map<std::string, int> first_line_of;  // normalised entry -> line
  int line = 0;
  int filled_pieces = 0;  // pieces of the current line that are not blank
  bool warned_long_line = false;

  void warn(int at, std::string message) { result.warnings.push_back({at, std::move(message)}); }

  void check_piece(whitelist::Piece &piece) {
    if (piece.index == 0) {
      line = piece.line;
      filled_pieces = 0;
      warned_long_line = false;
    }
    // A piece that is not blank is an entry or a comment; what a later piece
    // of a long line begins with is an accident of the cut, so a long
    // comment's second piece becomes an entry.
    if (piece.kind != whitelist::PieceKind::kBlank) ++filled_pieces;
    if (filled_pieces > 1 && !warned_long_line) {
      warned_long_line = true;
      warn(line, "the line is longer than " + std::to_string(whitelist::kMaxPieceBytes) +
                     " bytes; the reader takes it in pieces of that size, each read as an "
                     "entry of its own");
    }
    if (piece.kind != whitelist::PieceKind::kEntry) return;
    Entry entry{std::string(piece.text, piece.length), {}};
    whitelist::normalize_entry(piece);
    entry.normalized.assign(piece.text, piece.length);
    check_entry(entry);
  }

  void check_entry(const Entry &entry) {
    const std::string &n = entry.normalized;
    if (has_trailing_comment(entry.written)) {
      warn(line, "'" + entry.written +
                     "': '#' starts a comment only at the beginning of a line; here it and "
                     "the text behind it are part of the entry");
    } else if (entry.written.find_first_of(" \t\v\f") != std::string::npos) {
      warn(line, "'" + entry.written + "' holds a blank; no address does, so it matches none");
    }
    if (const std::optional<std::string_view> scheme = leftover_scheme(n)) {
      const std::string name(*scheme);
      if (name == "http://" || name == "https://")
        warn(line, "'" + entry.written +
                       "': only one leading https:// and then one http:// are "
                       "removed, so the entry keeps " +
                       name + " and matches no web address");
      else
        warn(line, "'" + entry.written + "': the scheme " + name +
                       " is neither http:// nor https://; addresses are compared without their "
                       "scheme, so this entry matches no web address");
    }
    if (matches_everything(n)) {
      warn(line,
           "'" + entry.written + "' matches every address: everything opens in the local browser");
    } else if (const std::optional<std::string> prefix = open_host_prefix(n)) {
      std::string message = "'" + entry.written + "': the trailing '*' also matches other hosts";
      const std::string examples = foreign_examples(n, *prefix);
      if (!examples.empty()) message += ", such as " + examples;
      if (looks_like_host(*prefix))
        message += "; write " + *prefix + "/* for this host and its paths";
      warn(line, std::move(message));
    } else if (const std::optional<std::string> segment = segment_behind_host_star(n)) {
      warn(line, "'" + entry.written + "': the '*' in front of " + *segment +
                     " stays inside the host and no longer reaches into the path, query or "
                     "fragment; " +
                     *segment + " matches only right behind the host");
    }
    const auto [earlier, inserted] = first_line_of.try_emplace(n, line);
    if (!inserted && earlier->second != line)
      warn(line, "'" + entry.written + "' duplicates the entry on line " +
                     std::to_string(earlier->second));
    else if (!inserted)
      warn(line, "'" + entry.written + "' duplicates an entry on the same line");
  }
};

}  // namespace

LintResult lint_stream(std::FILE *file) {
  Checker checker;
  whitelist::Reader reader(file);
  whitelist::Piece piece;
  while (reader.next(piece)) checker.check_piece(piece);
  checker.result.read_error = reader.failed();
  return std::move(checker.result);
}

int lint_files(const std::vector<std::string> &paths, std::FILE *out, std::FILE *err) {
  int status = 0;
  for (const std::string &path : paths) {
    errno = 0;
    const fwhub::File file(std::fopen(path.c_str(), "re"));
    if (!file) {
      std::fprintf(err, "%s: cannot open: %s\n", path.c_str(), std::strerror(errno));
      status = 2;
      continue;
    }
    errno = 0;
    const LintResult result = lint_stream(file.get());
    for (const LintWarning &w : result.warnings)
      std::fprintf(out, "%s:%d: warning: %s\n", path.c_str(), w.line, w.message.c_str());
    if (!result.warnings.empty() && status == 0) status = 1;
    if (result.read_error) {
      std::fprintf(err, "%s: cannot read: %s\n", path.c_str(), std::strerror(errno));
      status = 2;
    }
  }
  return status;
}

}  // namespace webrelay::whitelist_tool
