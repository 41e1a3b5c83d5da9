#include "lint.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>

#include "explain.h"
#include "handles.h"
#include "hints.h"
#include "internal.h"
#include "lint_forms.h"
#include "screen.h"
#include "terminal.h"
#include "whitelist_reader.h"

namespace webrelay::whitelist_tool {
namespace {

namespace whitelist = fwhub::whitelist;

constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";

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

// The entry's leading '*' stays inside the host. The segment behind it that
// begins with a path, a query or a fragment (no '.' or ':' in front of its
// first '/', '?' or '#', so it names no host, scheme or port) shows a '*'
// meant to take a host and more: "*/login" once matched
// "example.com/app/login" and now matches only "example.com/login". A '*'
// behind other characters of the host stands for the rest of a label or for
// a port ("example.com:*/app/*"), and means no more than that.
std::optional<std::string> segment_behind_leading_star(std::string_view entry) {
  if (!entry.starts_with('*')) return std::nullopt;
  const std::size_t p = entry.find_first_not_of('*');
  if (p == std::string_view::npos) return std::nullopt;  // a lone '*' takes anything
  const std::string_view segment = entry.substr(p, entry.find('*', p) - p);
  const std::size_t mark = segment.find_first_of("/?#");
  if (mark == std::string_view::npos) return std::nullopt;
  if (segment.substr(0, mark).find_first_of(".:") != std::string_view::npos) return std::nullopt;
  return std::string(segment);
}

// Addresses of other hosts that the entry really matches, shown as examples:
// each is checked with the library's matcher before it is named.
std::string foreign_examples(const std::string &normalized, const std::string &prefix) {
  std::string host = prefix;
  // A '*' inside the prefix stands for a label in front of a '.' and for
  // nothing elsewhere: "*.example.com" gives www.example.com, "*google"
  // gives google.
  for (std::size_t at; (at = host.find('*')) != std::string::npos;)
    host.replace(at, 1, at + 1 < host.size() && host[at + 1] == '.' ? "www" : "");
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
  if (!((last >= 'a' && last <= 'z') || (last >= '0' && last <= '9'))) return false;
  // "*.example.com" names a domain; "*google" names none.
  const std::size_t star = prefix.find('*');
  return star == std::string_view::npos ||
         (prefix.starts_with("*.") && prefix.find('*', 1) == std::string_view::npos);
}

// "10.1.2.*": an entry whose host part is digits, '.' and '*' allows IPv4
// addresses only, but a '*' at its end also takes any port (and path)
// behind them. Returns such an address, checked with the library's matcher;
// none when the entry names its port.
std::optional<std::string> ip_port_example(const std::string &normalized) {
  const std::string_view host = std::string_view(normalized).substr(0, normalized.find('/'));
  if (host.find('*') == std::string_view::npos || host.find(':') != std::string_view::npos ||
      host.find_first_of("0123456789") == std::string_view::npos ||
      host.find_first_not_of("0123456789.*") != std::string_view::npos)
    return std::nullopt;
  // Four numbers: each run of stars stands for one, and a trailing run for
  // as many as are missing.
  std::string quad;
  int numbers = 0;
  for (std::size_t i = 0; i < host.size();) {
    if (host[i] == '*') {
      quad += '1';
      while (i < host.size() && host[i] == '*') ++i;
    } else {
      quad += host[i++];
    }
  }
  for (const char c : quad) numbers += c == '.' ? 1 : 0;
  if (host.ends_with('*'))
    for (; numbers < 3; ++numbers) quad += ".1";
  const std::string example = quad + ":8080/x";
  if (!matches(normalized, example)) return std::nullopt;
  return example;
}

// The first control byte of text that is no blank (tab, vertical tab and
// form feed are reported as blanks).
std::optional<unsigned char> control_byte(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && !fwhub::is_c_space(c)) || byte == 0x7f) return byte;
  }
  return std::nullopt;
}

// An earlier entry of the file, as the findings name it.
struct Earlier {
  int line = 0;
  std::string written;
  std::string normalized;
};

// The part of a normalised entry in front of its first '/'.
std::string_view host_part(std::string_view normalized) {
  return normalized.substr(0, normalized.find('/'));
}

// What is left of a normalised entry "PREFIX" + middle + "/*" once prefix
// and the "/*" are removed, when that is a name without '*' and '/': the
// HOST of "HOST/*" (prefix "") or the DOMAIN of "*.DOMAIN/*" (prefix "*.").
std::optional<std::string> covering_name(std::string_view normalized, std::string_view prefix) {
  if (!normalized.starts_with(prefix) || !normalized.ends_with("/*") ||
      normalized.size() < prefix.size() + 3)
    return std::nullopt;
  const std::string_view name =
      normalized.substr(prefix.size(), normalized.size() - prefix.size() - 2);
  if (name.find_first_of("*/") != std::string_view::npos) return std::nullopt;
  return std::string(name);
}

// Whether the earlier entry covering ("HOST/*" or "*.DOMAIN/*") matches
// every address that the entry matches, whose host part host holds no '*'.
// Such an entry matches only the host itself or the host followed by '/';
// the covering entry decides on "HOST/..." by what stands up to the '/'
// (a '*' in its host part never takes the '/'), so two addresses tell it.
bool covers(const Earlier &covering, const std::string &entry, std::string_view host) {
  const std::string bare(host);
  if (!matches(covering.normalized, bare + "/")) return false;
  return !matches(entry, bare) || matches(covering.normalized, bare);
}

struct Checker {
  LintResult result;
  std::map<std::string, int> first_line_of;  // normalised entry -> line
  std::optional<Earlier> matches_all;        // the first entry that matches every address
  std::map<std::string, Earlier, std::less<>> host_entries;    // HOST of "HOST/*"
  std::map<std::string, Earlier, std::less<>> domain_entries;  // DOMAIN of "*.DOMAIN/*"
  std::map<int, std::string> hidden_tails;                     // line -> finding (lint_forms.h)
  int line = 0;
  int filled_pieces = 0;  // pieces of the current line that are not blank
  bool reported_long_line = false;

  void error(std::string message) {
    result.findings.push_back({line, Severity::kError, std::move(message)});
  }
  void warning(std::string message) {
    result.findings.push_back({line, Severity::kWarning, std::move(message)});
  }

  void check_piece(whitelist::Piece &piece) {
    if (piece.index == 0) {
      line = piece.line;
      filled_pieces = 0;
      reported_long_line = false;
      check_hidden_tail();
    }
    // A piece that is not blank is an entry or a comment; what a later piece
    // of a long line begins with is an accident of the cut, so a long
    // comment's second piece becomes an entry.
    if (piece.kind != whitelist::PieceKind::kBlank) ++filled_pieces;
    if (filled_pieces > 1 && !reported_long_line) {
      reported_long_line = true;
      error("the line is longer than " + std::to_string(whitelist::kMaxPieceBytes) +
            " bytes; the reader takes it in pieces of that size, each read as an "
            "entry of its own");
    }
    if (piece.kind != whitelist::PieceKind::kEntry) return;
    ++result.entries;
    Entry entry{std::string(piece.text, piece.length), {}};
    whitelist::normalize_entry(piece);
    entry.normalized.assign(piece.text, piece.length);
    check_entry(entry);
  }

  void check_entry(const Entry &entry) {
    check_text(entry);
    // A malformed scheme is told with what to write; the finding of a
    // foreign scheme would tell the same fault again.
    if (!check_written_forms(entry)) check_scheme(entry);
    check_default_port(entry);
    check_reach(entry);
    check_intent(entry);
    check_covered(entry);
    remember(entry);
  }

  // A line whose reading ends at a NUL or a carriage return (lint_forms.h).
  void check_hidden_tail() {
    if (const auto found = hidden_tails.find(line); found != hidden_tails.end())
      error(found->second);
  }

  // A malformed scheme, or a host that no browser contacts (lint_forms.h).
  // True when a finding was made.
  bool check_written_forms(const Entry &entry) {
    std::optional<std::string> finding = malformed_scheme_finding(entry.written);
    if (!finding) finding = host_byte_finding(entry.written, entry.normalized);
    if (!finding) return false;
    error(std::move(*finding));
    return true;
  }

  // Bytes that no address holds: the entry matches none.
  void check_text(const Entry &entry) {
    const std::string &w = entry.written;
    if (has_trailing_comment(w)) {
      error(quoted(w) +
            ": '#' starts a comment only at the beginning of a line; here it and "
            "the text behind it are part of the entry, which matches no address");
    } else if (w.find_first_of(" \t\v\f") != std::string::npos) {
      error(quoted(w) + " holds a blank; no address does, so it matches none");
    }
    if (const std::optional<unsigned char> byte = control_byte(w)) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", *byte);
      error(quoted(w) + " holds the control byte " + hex + "; no address does, so it matches none");
    }
    if (w.find(kByteOrderMark) != std::string::npos)
      error(quoted(w) +
            " holds a byte-order mark (\\xef\\xbb\\xbf), which is skipped only in front of the "
            "file's first line; no address holds one, so the entry matches none");
  }

  void check_scheme(const Entry &entry) {
    const std::optional<std::string_view> scheme = leftover_scheme(entry.normalized);
    if (!scheme) return;
    const std::string name = shown(*scheme);
    if (name == "http://" || name == "https://")
      error(quoted(entry.written) +
            ": only one leading https:// and then one http:// are removed, so the entry keeps " +
            name + " and matches no web address");
    else
      error(quoted(entry.written) + ": the scheme " + name +
            " is neither http:// nor https://; addresses are compared without their scheme, so "
            "this entry matches no web address");
  }

  // A browser reads https's own port and http's as no port, and entries
  // are compared with what it reads: such an entry matches only the other
  // scheme with that port.
  void check_default_port(const Entry &entry) {
    const std::string_view host = host_part(entry.normalized);
    for (const auto &[port, scheme, other] :
         {std::tuple{":443", "https", "http"}, std::tuple{":80", "http", "https"}}) {
      if (!host.ends_with(port) || host.size() == std::strlen(port)) continue;
      const std::string bare(host.substr(0, host.size() - std::strlen(port)));
      warning(quoted(entry.written) + ": a browser reads " + port + " on " + scheme +
              " as no port, so the entry matches only " + other + " addresses with " + port +
              "; write " + shown(bare) + " without it");
    }
  }

  // Entries that take more, or other, than they seem to.
  void check_reach(const Entry &entry) {
    const std::string &n = entry.normalized;
    if (matches_everything(n)) {
      warning(quoted(entry.written) +
              " matches every address: everything opens in the local browser");
    } else if (const std::optional<std::string> example = ip_port_example(n)) {
      warning(quoted(entry.written) +
              ": the '*' in place of a number matches IPv4 addresses only, but also any port "
              "behind them, such as " +
              shown(*example));
    } else if (const std::optional<std::string> prefix = open_host_prefix(n)) {
      std::string message = quoted(entry.written) + ": the trailing '*' also matches other hosts";
      const std::string examples = foreign_examples(n, *prefix);
      if (!examples.empty()) message += ", such as " + shown(examples);
      if (looks_like_host(*prefix))
        message += "; write " + shown(*prefix) + "/* for this host and its paths";
      warning(std::move(message));
    } else if (const std::optional<std::string> segment = segment_behind_leading_star(n)) {
      warning(quoted(entry.written) + ": the '*' in front of " + shown(*segment) +
              " stays inside the host and no longer reaches into the path, query or "
              "fragment; " +
              shown(*segment) + " matches only right behind the host");
    }
  }

  // Entries whose intent is plain, and that cannot do it: the entry to
  // write is named.
  void check_intent(const Entry &entry) {
    if (const std::optional<std::string> finding = unicode_host_finding(entry.normalized))
      error(quoted(entry.written) + ": " + shown(*finding));
    if (const std::optional<std::string> finding = network_range_finding(entry.normalized))
      error(shown(*finding));
  }

  // An entry that an earlier one decides for in every case never decides.
  void check_covered(const Entry &entry) {
    const std::string &n = entry.normalized;
    if (const auto earlier = first_line_of.find(n); earlier != first_line_of.end()) {
      error(quoted(entry.written) +
            (earlier->second != line
                 ? " duplicates the entry on line " + std::to_string(earlier->second)
                 : " duplicates an entry on the same line"));
      return;
    }
    if (matches_all) {
      error(quoted(entry.written) + " can never decide: the entry on line " +
            std::to_string(matches_all->line) + ", " + quoted(matches_all->written) +
            ", matches every address");
      return;
    }
    if (const Earlier *covering = covering_entry(n))
      error(quoted(entry.written) + " can never decide: the entry on line " +
            std::to_string(covering->line) + ", " + quoted(covering->written) +
            ", matches every address it matches");
  }

  // The first earlier "HOST/*" or "*.DOMAIN/*" that covers an entry whose
  // host part holds no '*'; null when there is none.
  const Earlier *covering_entry(const std::string &normalized) const {
    const std::string_view host = host_part(normalized);
    if (host.empty() || host.find('*') != std::string_view::npos) return nullptr;
    const Earlier *first = nullptr;
    const auto consider = [&](const auto &entries, std::string_view name) {
      const auto found = entries.find(name);
      if (found == entries.end()) return;
      const Earlier &candidate = found->second;
      if ((first == nullptr || candidate.line < first->line) && covers(candidate, normalized, host))
        first = &candidate;
    };
    consider(host_entries, host);
    // "*.DOMAIN/*" covers DOMAIN itself and the names that end in ".DOMAIN".
    consider(domain_entries, host);
    for (std::size_t dot = host.find('.'); dot != std::string_view::npos;
         dot = host.find('.', dot + 1))
      consider(domain_entries, host.substr(dot + 1));
    return first;
  }

  void remember(const Entry &entry) {
    const std::string &n = entry.normalized;
    if (!first_line_of.try_emplace(n, line).second) return;
    const Earlier earlier{line, entry.written, n};
    if (!matches_all && matches_everything(n)) matches_all = earlier;
    if (const std::optional<std::string> host = covering_name(n, ""))
      host_entries.try_emplace(*host, earlier);
    if (const std::optional<std::string> domain = covering_name(n, "*."))
      domain_entries.try_emplace(*domain, earlier);
  }
};

}  // namespace

int LintResult::count(Severity severity) const {
  int n = 0;
  for (const LintFinding &f : findings) n += f.severity == severity ? 1 : 0;
  return n;
}

LintResult lint_stream(std::FILE *file) {
  Checker checker;
  // The encoding check, once the list is opened: a list in another encoding
  // than UTF-8 is one finding, not one for each odd entry its bytes make.
  if (std::optional<std::string> finding = encoding_finding(fileno(file))) {
    checker.result.findings.push_back({1, Severity::kError, std::move(*finding)});
    return std::move(checker.result);
  }
  checker.hidden_tails = hidden_tail_findings(fileno(file));
  whitelist::Reader reader(file);
  whitelist::Piece piece;
  while (reader.next(piece)) checker.check_piece(piece);
  checker.result.read_error = reader.failed();
  return std::move(checker.result);
}

std::vector<WrittenEntry> read_entries(std::FILE *file, bool &read_error) {
  std::vector<WrittenEntry> entries;
  whitelist::Reader reader(file);
  whitelist::Piece piece;
  while (reader.next_entry(piece))
    entries.push_back({piece.line, std::string(piece.text, piece.length)});
  read_error = reader.failed();
  return entries;
}

std::vector<ShadowedEntry> shadowed_entries(const std::vector<WrittenEntry> &earlier,
                                            const std::vector<WrittenEntry> &later) {
  const auto normalized = [](const std::string &written) {
    std::string text = written;
    whitelist::Piece piece{text.data(), text.size()};
    whitelist::normalize_entry(piece);
    return std::string(piece.text, piece.length);
  };
  // The earlier list as lint remembers a file's entries; the same entry is
  // looked up by its normalised text.
  Checker first;
  std::map<std::string, const WrittenEntry *> same;
  for (const WrittenEntry &entry : earlier) {
    const std::string n = normalized(entry.written);
    first.line = entry.line;
    first.remember({entry.written, n});
    same.try_emplace(n, &entry);
  }
  std::vector<ShadowedEntry> shadowed;
  for (const WrittenEntry &entry : later) {
    const std::string n = normalized(entry.written);
    if (const auto found = same.find(n); found != same.end()) {
      shadowed.push_back({entry, *found->second});
    } else if (first.matches_all) {
      shadowed.push_back({entry, {first.matches_all->line, first.matches_all->written}});
    } else if (const Earlier *covering = first.covering_entry(n)) {
      shadowed.push_back({entry, {covering->line, covering->written}});
    }
  }
  return shadowed;
}

int lint_files(const std::vector<std::string> &paths, bool strict, std::FILE *out, std::FILE *err) {
  bool unreadable = false;
  bool failed = false;
  // Asked before any errno that a message names is set.
  const Screen show_out(out);
  const Screen show_err(err);
  for (const std::string &path : paths) {
    const fwhub::File file = open_named_list(path, err);
    if (!file) {
      unreadable = true;
      continue;
    }
    errno = 0;
    const LintResult result = lint_stream(file.get());
    for (const LintFinding &f : result.findings) {
      const bool is_error = f.severity == Severity::kError;
      std::fprintf(out, "%s:%d: %s: %s\n", show_out(path).c_str(), f.line,
                   is_error ? "error" : "warning", f.message.c_str());
      if (is_error || strict) failed = true;
    }
    if (result.read_error) {
      std::fprintf(err, "webrelay-whitelist: %s: cannot read: %s\n", show_err(path).c_str(),
                   std::strerror(errno));
      unreadable = true;
    }
  }
  return unreadable ? 2 : failed ? 1 : 0;
}

}  // namespace webrelay::whitelist_tool
