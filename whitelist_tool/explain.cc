#include "explain.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "address.h"
#include "handles.h"
#include "internal.h"
#include "screen.h"
#include "terminal.h"
#include "whitelist_reader.h"

namespace webrelay::whitelist_tool {
namespace {

namespace whitelist = fwhub::whitelist;
using fwhub::File;
using whitelist::ConsultedList;
using whitelist::ListStatus;

// What became of a list, behind its path.
std::string status_text(const ConsultedList &list) {
  // Agrees with the count: 1 gives "1 entry compared", 3 gives "3 entries compared".
  const auto compared = [&list] {
    return std::to_string(list.entries) + (list.entries == 1 ? " entry" : " entries") + " compared";
  };
  // The version of the list that was read, as webrelay's record names it.
  const auto digest = [&list] { return list.digest.empty() ? "" : "; sha256:" + list.digest; };
  // A read error still reports how many entries were compared before the reading stopped; the
  // empty string at the end is returned only for a status that no case names.
  switch (list.status) {
    case ListStatus::kNoPath: return "none, HOME is not set or not absolute";
    case ListStatus::kRefused: return "refused: " + list.refusal + "; takes no part";
    case ListStatus::kNotReadable:
      return std::string("not readable: ") + std::strerror(list.error) + "; takes no part";
    case ListStatus::kReadToEnd: return "read, no entry matches; " + compared() + digest();
    case ListStatus::kMatched: return "read, an entry matches; " + compared() + digest();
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
      // A refused host takes its reason from its form; any other remote address gets the general
      // text.
      return d.host_refused ? fwhub::form_reason(d.form)
                            : "handed to a running viewer, or fernwatchviewer is started";
  }
  return "";
}

void print_verdict(const Decision &d, std::FILE *out) {
  std::fprintf(out, "Verdict: %s (%s)\n", verdict_word(d), verdict_reason(d));
}

void print_near_miss(const NearMiss &near, std::FILE *out) {
  const Screen show(out);
  // Left without a newline; each branch below ends the line.
  std::fprintf(out, "Near miss: %s:%d: %s covers the host (%s)", show(near.path).c_str(), near.line,
               show(near.written).c_str(), show(near.cut_address).c_str());
  if (near.suggestion)
    std::fprintf(out, "; write %s to cover its paths\n", show(*near.suggestion).c_str());
  else
    std::fputs(", but no entry covers the rest of the address\n", out);
}

// The entry with "/*" behind it, as written; none unless the library's
// matcher says that it matches the normalised url.
std::optional<std::string> covering_paths(const std::string &written, const std::string &url) {
  std::string suggestion = written + (written.ends_with('/') ? "*" : "/*");
  std::string normalized = suggestion;
  // The Piece points into normalized and is read again after normalize_entry, so that copy is the
  // one that may change.
  whitelist::Piece piece{normalized.data(), normalized.size()};
  whitelist::normalize_entry(piece);
  const std::string_view entry(piece.text, piece.length);
  // Only kNoMatch rejects; a first or second attempt that matches keeps the suggestion.
  if (whitelist::match_entry(entry, url) == whitelist::Attempt::kNoMatch) return std::nullopt;
  return suggestion;
}

}  // namespace

// Decides against webrelay's own lists, the common one and the one below HOME.
Decision explain(std::string_view argument) {
  return whitelist::decide(argument, whitelist::webrelay_lists());
}

std::vector<whitelist::List> only_list(const std::string &path) {
  return {{whitelist::ListRole::kOnly, path}};
}

// Decides against the single list at path, in the role kOnly, which is printed as "Whitelist".
Decision explain_with(std::string_view argument, const std::string &path) {
  return whitelist::decide(argument, only_list(path));
}

void print_explanation(const Decision &d, std::FILE *out, const std::optional<NearMiss> &near) {
  const Screen show(out);
  std::fprintf(out, "URL: %s\n", show(d.url).c_str());
  if (d.cut)
    std::fprintf(out,
                 "Note: the address is longer than %zu bytes; the redirector uses only "
                 "its first %zu\n",
                 whitelist::kMaxAddressBytes, whitelist::kMaxAddressBytes);
  // A refused address is never normalised and no list is consulted, so only its verdict follows.
  if (d.refused) {
    print_verdict(d, out);
    return;
  }
  std::fprintf(out, "Normalised URL: %s\n", show(d.normalized_url).c_str());
  if (d.host_refused) {
    std::fputs("Deciding: the host, not an entry; no whitelist is consulted\n", out);
    print_verdict(d, out);
    return;
  }
  // A list without a path is printed without parentheses, its status alone.
  for (const ConsultedList &list : d.lists) {
    if (!list.path)
      std::fprintf(out, "%s: %s\n", list_role_text(list.role), status_text(list).c_str());
    else
      std::fprintf(out, "%s: %s (%s)\n", list_role_text(list.role), show(*list.path).c_str(),
                   show(status_text(list)).c_str());
  }
  if (d.deciding) {
    const whitelist::DecidingEntry &entry = *d.deciding;
    std::fprintf(out, "Deciding entry: %s:%d: %s", show(*d.deciding_list().path).c_str(),
                 entry.line, show(entry.written).c_str());
    // piece counts from zero, so the second piece of a long line prints as "piece 2".
    if (entry.piece > 0)
      std::fprintf(out, " (piece %d of a line longer than %zu bytes)", entry.piece + 1,
                   whitelist::kMaxPieceBytes);
    if (entry.attempt == whitelist::Attempt::kSecond)
      std::fprintf(
          out, " (matches as %s, without its trailing /*)",
          show(std::string_view(entry.normalized).substr(0, entry.normalized.size() - 2)).c_str());
    std::fputc('\n', out);
    for (const whitelist::Take &take : entry.takes)
      std::fprintf(out, "  '%s' took \"%s\"\n", take.stars.c_str(), show(take.taken).c_str());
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
  const Screen show(out);
  // Only a local verdict has a deciding entry; otherwise the place is "-".
  const std::string where =
      d.local() ? *d.deciding_list().path + ":" + std::to_string(d.deciding->line) : "-";
  std::fprintf(out, "%s %s %s\n", verdict_word(d), show(where).c_str(), show(d.url).c_str());
}

std::string tsv_field(std::string_view text) {
  std::string field;
  field.reserve(text.size());
  // The escapes of a terminal's control bytes cover C0, DEL, all of C1
  // (U+0085 among them) and a lone byte 0x80 to 0x9f; the line and
  // paragraph separators are added, which some readers split lines at.
  const auto in_text = [&text](const char *data) {
    // std::less orders any two pointers, so testing a pointer that lies outside text is well
    // defined, which the built-in < does not promise.
    const std::less<const char *> before;
    return !before(data, text.data()) && before(data, text.data() + text.size());
  };
  // The callback gets either a run of text itself or an escaped byte held elsewhere; where the
  // pointer lies tells the two apart.
  fwhub::escape_control_bytes(text, [&](const char *data, std::size_t size) {
    if (!in_text(data)) {  // one byte, escaped
      const std::string_view escaped(data, size);
      // Tab, LF and CR get the short escapes, so "\x09" becomes "\t" and no field can hold a tab
      // or a line end.
      field += escaped == "\\x09"   ? "\\t"
               : escaped == "\\x0a" ? "\\n"
               : escaped == "\\x0d" ? "\\r"
                                    : escaped;
      return;
    }
    // Inside plain runs, U+2028 and U+2029 (three bytes each) are escaped, and a backslash is
    // doubled so that an escape in the field cannot be taken for written text.
    for (std::size_t i = 0; i < size; ++i) {
      const std::string_view rest(data + i, size - i);
      if (rest.starts_with("\xe2\x80\xa8") || rest.starts_with("\xe2\x80\xa9")) {
        field += rest[2] == '\xa8' ? "\\xe2\\x80\\xa8" : "\\xe2\\x80\\xa9";
        // Together with the loop's ++i this steps over all three bytes of the separator.
        i += 2;
      } else if (data[i] == '\\') {
        field += "\\\\";
      } else {
        field += data[i];
      }
    }
  });
  return field;
}

std::string tsv_deciding(const Decision &d) {
  // A non-local decision still gives three empty fields, so every record has the same number of
  // columns.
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
  // Fields: verdict, file, line, entry, then the address last.
  std::fprintf(out, "%s%s\t%s\n", verdict_word(d), tsv_deciding(d).c_str(),
               tsv_field(d.url).c_str());
}

std::optional<NearMiss> near_miss(const Decision &d, const std::vector<whitelist::List> &lists) {
  // A near miss is looked for only when the lists were consulted and none decided.
  if (d.refused || d.host_refused || d.deciding) return std::nullopt;
  // The compared text is the address as the browser reads it: its
  // authority is what the one reading says.
  const std::size_t end = fwhub::authority_bounds(d.normalized_url).authority_end;
  // With nothing behind the authority, the cut address is the address itself, which already
  // failed.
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

File open_named_list(const std::string &path, std::FILE *err) {
  const Screen show(err);
  // A refusal is reported with its own words; otherwise an empty file means the open failed,
  // reported with errno from the open. The file, empty or not, goes to the caller.
  fwhub::TrustedList opened = fwhub::open_named_list(path);
  if (!opened.refusal.empty())
    std::fprintf(err, "webrelay-whitelist: %s\n", show(opened.refusal).c_str());
  else if (!opened.file)
    std::fprintf(err, "webrelay-whitelist: %s: cannot open: %s\n", show(path).c_str(),
                 std::strerror(opened.error));
  return std::move(opened.file);
}

bool check_readable(const std::string &path, std::FILE *err) {
  const Screen show(err);
  const File file = open_named_list(path, err);
  if (!file) return false;
  // errno is cleared so that the message names this read's error; the one byte read tests
  // readability, and EOF without ferror is an empty file, which counts as readable.
  errno = 0;
  if (std::fgetc(file.get()) == EOF && std::ferror(file.get())) {
    std::fprintf(err, "webrelay-whitelist: %s: cannot read: %s\n", show(path).c_str(),
                 std::strerror(errno));
    return false;
  }
  return true;
}

// Each path is reported once. Only open and read failures set unreadable_; a refused list is
// reported but does not. Other statuses are skipped before the path is marked, so a later failure
// of the same path is still reported.
void ListProblems::note(const Decision &d) {
  for (const ConsultedList &list : d.lists) {
    if (!list.path || told_.contains(*list.path)) continue;
    std::string message;
    switch (list.status) {
      case ListStatus::kRefused:
        message = "the whitelist " + *list.path + " takes no part: " + list.refusal;
        break;
      case ListStatus::kNotReadable:
        message = *list.path + ": cannot open: " + std::strerror(list.error);
        unreadable_ = true;
        break;
      case ListStatus::kReadError:
        message = *list.path + ": cannot read: " + std::strerror(list.error);
        unreadable_ = true;
        break;
      default: continue;
    }
    told_.insert(*list.path);
    messages_.push_back(std::move(message));
  }
}

// Returns false only at end of input before a line starts; a last line without a newline is still
// returned.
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
    // An empty or all-blank line is skipped, so "  a.org\r" gives "a.org" and "  \r" gives
    // nothing.
    if (first >= last) continue;
    address.assign(first, last);
    return true;
  }
}

}  // namespace webrelay::whitelist_tool
