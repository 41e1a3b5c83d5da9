#include "explain.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "address.h"
#include "handles.h"
#include "internal.h"
#include "whitelist_reader.h"

namespace webrelay::whitelist_tool {
namespace {

namespace whitelist = fwhub::whitelist;
using fwhub::File;
using whitelist::ConsultedList;
using whitelist::ListStatus;

// What became of a list, behind its path.
std::string status_text(const ConsultedList &list) {
  const auto compared = [&list] {
    return std::to_string(list.entries) + (list.entries == 1 ? " entry" : " entries") + " compared";
  };
  switch (list.status) {
    case ListStatus::kNoPath: return "none, HOME is not set or not absolute";
    case ListStatus::kRefused: return "refused: " + list.refusal + "; takes no part";
    case ListStatus::kNotReadable:
      return std::string("not readable: ") + std::strerror(list.error) + "; takes no part";
    case ListStatus::kReadToEnd: return "read, no entry matches; " + compared();
    case ListStatus::kMatched: return "read, an entry matches; " + compared();
    case ListStatus::kNotConsulted: return "not consulted, an earlier whitelist decided";
    case ListStatus::kReadError:
      return std::string("the reading stopped on a read error: ") + std::strerror(list.error) +
             "; no entry matches before it; " + compared();
  }
  return "";
}

// Why the verdict is what it is, behind its word.
const char *verdict_reason(const Decision &d) {
  switch (d.verdict()) {
    case whitelist::Verdict::kLocal: return "opens in firefox";
    case whitelist::Verdict::kRefused:
      return "an address that begins with '-' would be read as an option; the redirector passes "
             "it to no program";
    case whitelist::Verdict::kRemote:
      return d.host_refused ? fwhub::form_reason(d.form)
                            : "handed to a running viewer, or fernwatchviewer is started";
  }
  return "";
}

void print_verdict(const Decision &d, std::FILE *out) {
  std::fprintf(out, "Verdict: %s (%s)\n", verdict_word(d), verdict_reason(d));
}

void print_near_miss(const NearMiss &near, std::FILE *out) {
  std::fprintf(out, "Near miss: %s:%d: %s covers the host (%s)", near.path.c_str(), near.line,
               near.written.c_str(), near.cut_address.c_str());
  if (near.suggestion)
    std::fprintf(out, "; write %s to cover its paths\n", near.suggestion->c_str());
  else
    std::fputs(", but no entry covers the rest of the address\n", out);
}

// The entry with "/*" behind it, as written; none unless the library's
// matcher says that it matches the normalised url.
std::optional<std::string> covering_paths(const std::string &written, const std::string &url) {
  std::string suggestion = written + (written.ends_with('/') ? "*" : "/*");
  std::string normalized = suggestion;
  whitelist::Piece piece{normalized.data(), normalized.size()};
  whitelist::normalize_entry(piece);
  const std::string_view entry(piece.text, piece.length);
  if (whitelist::match_entry(entry, url) == whitelist::Attempt::kNoMatch) return std::nullopt;
  return suggestion;
}

}  // namespace

Decision explain(std::string_view argument) {
  return whitelist::decide(argument, whitelist::webrelay_lists());
}

std::vector<whitelist::List> only_list(const std::string &path) {
  return {{whitelist::ListRole::kOnly, path}};
}

Decision explain_with(std::string_view argument, const std::string &path) {
  return whitelist::decide(argument, only_list(path));
}

void print_explanation(const Decision &d, std::FILE *out, const std::optional<NearMiss> &near) {
  std::fprintf(out, "URL: %s\n", d.url.c_str());
  if (d.cut)
    std::fprintf(out,
                 "Note: the address is longer than %zu bytes; the redirector uses only "
                 "its first %zu\n",
                 whitelist::kMaxAddressBytes, whitelist::kMaxAddressBytes);
  if (d.refused) {
    print_verdict(d, out);
    return;
  }
  std::fprintf(out, "Normalised URL: %s\n", d.normalized_url.c_str());
  if (d.host_refused) {
    std::fputs("Deciding: the host, not an entry; no whitelist is consulted\n", out);
    print_verdict(d, out);
    return;
  }
  for (const ConsultedList &list : d.lists) {
    if (!list.path)
      std::fprintf(out, "%s: %s\n", list_role_text(list.role), status_text(list).c_str());
    else
      std::fprintf(out, "%s: %s (%s)\n", list_role_text(list.role), list.path->c_str(),
                   status_text(list).c_str());
  }
  if (d.deciding) {
    const whitelist::DecidingEntry &entry = *d.deciding;
    std::fprintf(out, "Deciding entry: %s:%d: %s", d.deciding_list().path->c_str(), entry.line,
                 entry.written.c_str());
    if (entry.piece > 0)
      std::fprintf(out, " (piece %d of a line longer than %zu bytes)", entry.piece + 1,
                   whitelist::kMaxPieceBytes);
    if (entry.attempt == whitelist::Attempt::kSecond)
      std::fprintf(out, " (matches as %.*s, without its trailing /*)",
                   static_cast<int>(entry.normalized.size() - 2), entry.normalized.c_str());
    std::fputc('\n', out);
    for (const whitelist::Take &take : entry.takes)
      std::fprintf(out, "  '%s' took \"%s\"\n", take.stars.c_str(), take.taken.c_str());
  } else {
    std::fputs("Deciding entry: none\n", out);
    if (near) print_near_miss(*near, out);
  }
  print_verdict(d, out);
}

const char *list_role_text(whitelist::ListRole role) {
  switch (role) {
    case whitelist::ListRole::kCommon: return "Common whitelist";
    case whitelist::ListRole::kIndividual: return "Individual whitelist";
    case whitelist::ListRole::kOnly: return "Whitelist";
  }
  return "";
}

const char *verdict_word(const Decision &d) {
  switch (d.verdict()) {
    case whitelist::Verdict::kLocal: return "local";
    case whitelist::Verdict::kRemote: return "remote";
    case whitelist::Verdict::kRefused: return "refused";
  }
  return "";
}

void print_verdict_line(const Decision &d, std::FILE *out) {
  const std::string where =
      d.local() ? *d.deciding_list().path + ":" + std::to_string(d.deciding->line) : "-";
  std::fprintf(out, "%s %s %s\n", verdict_word(d), where.c_str(), d.url.c_str());
}

std::string tsv_field(std::string_view text) {
  std::string field;
  field.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\t': field += "\\t"; break;
      case '\n': field += "\\n"; break;
      case '\r': field += "\\r"; break;
      case '\\': field += "\\\\"; break;
      default: field += c;
    }
  }
  return field;
}

std::string tsv_deciding(const Decision &d) {
  if (!d.local()) return "\t\t\t";
  // Appended rather than joined with operator+, which GCC 12 at -O3 takes
  // for an overlapping copy (-Wrestrict).
  std::string fields = "\t";
  fields += tsv_field(*d.deciding_list().path);
  fields += '\t';
  fields += std::to_string(d.deciding->line);
  fields += '\t';
  fields += tsv_field(d.deciding->written);
  return fields;
}

void print_verdict_record(const Decision &d, std::FILE *out) {
  std::fprintf(out, "%s%s\t%s\n", verdict_word(d), tsv_deciding(d).c_str(),
               tsv_field(d.url).c_str());
}

std::optional<NearMiss> near_miss(const Decision &d, const std::vector<whitelist::List> &lists) {
  if (d.refused || d.host_refused || d.deciding) return std::nullopt;
  // The compared text is the address as the browser reads it: its
  // authority is what the one reading says.
  const std::size_t end = fwhub::authority_bounds(d.normalized_url).authority_end;
  if (end == d.normalized_url.size()) return std::nullopt;
  NearMiss near;
  near.cut_address = d.normalized_url.substr(0, end);
  // Behind a web scheme, which the library removes again: a cut address
  // that begins with '-' is then no option. The lists keep their trust: a
  // list that takes no part names no entry here either.
  const Decision host = whitelist::decide("https://" + near.cut_address, lists);
  if (!host.local()) return std::nullopt;
  near.path = *host.deciding_list().path;
  near.line = host.deciding->line;
  near.written = host.deciding->written;
  near.suggestion = covering_paths(near.written, d.normalized_url);
  return near;
}

std::string deciding_text(const Decision &d) {
  if (!d.local()) return "no entry";
  return *d.deciding_list().path + ":" + std::to_string(d.deciding->line) + ": " +
         d.deciding->written;
}

bool check_readable(const std::string &path, std::FILE *err) {
  errno = 0;
  const File file(std::fopen(path.c_str(), "re"));
  if (!file) {
    std::fprintf(err, "webrelay-whitelist: %s: cannot open: %s\n", path.c_str(),
                 std::strerror(errno));
    return false;
  }
  // A directory opens, and fails at the first read.
  errno = 0;
  if (std::fgetc(file.get()) == EOF && std::ferror(file.get())) {
    std::fprintf(err, "webrelay-whitelist: %s: cannot read: %s\n", path.c_str(),
                 std::strerror(errno));
    return false;
  }
  return true;
}

bool next_address(std::FILE *in, std::string &address) {
  for (;;) {
    address.clear();
    int c = std::getc(in);
    if (c == EOF) return false;
    for (; c != EOF && c != '\n'; c = std::getc(in)) address.push_back(static_cast<char>(c));
    // An address copied with blanks around it (an indented log line, a CR
    // LF line end) is the address without them.
    const auto blank = [](char b) { return fwhub::is_c_space(b); };
    const auto first = std::find_if_not(address.begin(), address.end(), blank);
    const auto last = std::find_if_not(address.rbegin(), address.rend(), blank).base();
    if (first >= last) continue;
    address.assign(first, last);
    return true;
  }
}

}  // namespace webrelay::whitelist_tool
