#include "explain.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "handles.h"
#include "route.h"
#include "support.h"
#include "whitelist_reader.h"

namespace webrelay::whitelist_tool {
namespace {

namespace whitelist = fwhub::whitelist;
using fwhub::File;

// Reads the file as check_whitelist_stream does, up to its first matching
// entry, and fills in what was found.
void consult(ConsultedFile &file, const whitelist::Url &normalized_url,
             std::optional<DecidingEntry> &deciding) {
  // The redirector consults only a file that file_exists() calls readable.
  const File stream(file_exists(file.path.c_str()) ? std::fopen(file.path.c_str(), "re") : nullptr);
  if (!stream) {
    file.status = ConsultedFile::Status::kNotReadable;
    return;
  }
  file.status = ConsultedFile::Status::kNoMatch;
  whitelist::Reader reader(stream.get());
  whitelist::Piece piece;
  std::vector<whitelist::StarTake> takes;
  while (reader.next_entry(piece)) {
    std::string written(piece.text, piece.length);
    whitelist::normalize_entry(piece);
    ++file.entries;
    const std::string_view normalized(piece.text, piece.length);
    const whitelist::Attempt attempt = whitelist::match_entry(normalized, normalized_url, &takes);
    if (attempt == whitelist::Attempt::kNoMatch) continue;
    file.status = ConsultedFile::Status::kMatch;
    DecidingEntry entry{file.path,
                        piece.line,
                        piece.index,
                        std::move(written),
                        std::string(normalized),
                        attempt == whitelist::Attempt::kSecond,
                        {}};
    for (const whitelist::StarTake &take : takes)
      entry.takes.push_back({std::string(take.stars), std::string(take.taken)});
    deciding = std::move(entry);
    return;
  }
  file.read_error = reader.failed();
}

const char *status_text(const ConsultedFile &file) {
  switch (file.status) {
    case ConsultedFile::Status::kNoPath: return "none, HOME is not set";
    case ConsultedFile::Status::kNotReadable: return "not readable, takes no part";
    case ConsultedFile::Status::kNoMatch: return "read, no entry matches";
    case ConsultedFile::Status::kMatch: return "read, an entry matches";
    case ConsultedFile::Status::kNotConsulted: return "not consulted, an earlier whitelist decided";
  }
  return "";
}

// The address as the redirector holds it, and the files to consult, in order.
Explanation decide(std::string_view argument, std::vector<ConsultedFile> files) {
  Explanation result;
  result.cut = argument.size() > kMaxUrlLength;
  // The redirector works with at most this many bytes, up to a NUL.
  const std::string_view kept = argument.substr(0, kMaxUrlLength);
  result.url = std::string(kept.substr(0, kept.find('\0')));
  result.refused = !result.url.empty() && result.url.front() == '-';
  const fwhub::CString folded(lowercase_dup(result.url.c_str()));
  if (folded) result.normalized_url = whitelist::skip_web_scheme(folded.get());
  result.files = std::move(files);
  if (result.refused) return result;
  const whitelist::Url url(result.normalized_url);
  result.host_not_browser_form = !whitelist::host_is_browser_form(url);
  if (result.host_not_browser_form) return result;

  for (ConsultedFile &file : result.files) {
    if (file.status == ConsultedFile::Status::kNoPath) continue;
    if (result.deciding) break;  // the rest stay "not consulted"
    consult(file, url, result.deciding);
  }
  return result;
}

}  // namespace

Explanation explain(std::string_view argument, const std::string &common_path,
                    const std::optional<std::string> &individual_path) {
  std::vector<ConsultedFile> files;
  files.push_back({"Common whitelist", common_path});
  files.push_back({"Individual whitelist", individual_path.value_or("")});
  if (!individual_path) files.back().status = ConsultedFile::Status::kNoPath;
  return decide(argument, std::move(files));
}

Explanation explain_with(std::string_view argument, const std::string &path) {
  return decide(argument, {{"Whitelist", path}});
}

void print_explanation(const Explanation &e, std::FILE *out) {
  std::fprintf(out, "URL: %s\n", e.url.c_str());
  if (e.cut)
    std::fprintf(out,
                 "Note: the address is longer than %zu bytes; the redirector uses only "
                 "its first %zu\n",
                 kMaxUrlLength, kMaxUrlLength);
  if (e.refused) {
    std::fputs(
        "Verdict: refused (an address that begins with '-' would be read as an option; "
        "the redirector passes it to no program)\n",
        out);
    return;
  }
  std::fprintf(out, "Normalised URL: %s\n", e.normalized_url.c_str());
  for (const ConsultedFile &file : e.files) {
    if (file.status == ConsultedFile::Status::kNoPath) {
      std::fprintf(out, "%s: %s\n", file.role.c_str(), status_text(file));
      continue;
    }
    std::fprintf(out, "%s: %s (%s", file.role.c_str(), file.path.c_str(),
                 e.host_not_browser_form ? "not consulted, the host is not written as a browser "
                                           "contacts it"
                                         : status_text(file));
    if (file.status == ConsultedFile::Status::kNoMatch ||
        file.status == ConsultedFile::Status::kMatch)
      std::fprintf(out, "; %d %s compared", file.entries, file.entries == 1 ? "entry" : "entries");
    if (file.read_error) std::fputs("; the reading stopped on a read error", out);
    std::fputs(")\n", out);
  }
  if (e.deciding) {
    const DecidingEntry &d = *e.deciding;
    std::fprintf(out, "Deciding entry: %s:%d: %s", d.path.c_str(), d.line, d.written.c_str());
    if (d.piece > 0)
      std::fprintf(out, " (piece %d of a line longer than %zu bytes)", d.piece + 1,
                   whitelist::kMaxPieceBytes);
    if (d.second_attempt)
      std::fprintf(out, " (matches as %.*s, without its trailing /*)",
                   static_cast<int>(d.normalized.size() - 2), d.normalized.c_str());
    std::fputc('\n', out);
    for (const StarTake &take : d.takes)
      std::fprintf(out, "  '%s' took \"%s\"\n", take.stars.c_str(), take.taken.c_str());
    std::fputs("Verdict: local (opens in firefox)\n", out);
  } else if (e.host_not_browser_form) {
    std::fputs("Deciding entry: none, the host is not written as a browser contacts it\n", out);
    std::fputs("Verdict: remote (handed to a running viewer, or fernwatchviewer is started)\n",
               out);
  } else {
    std::fputs("Deciding entry: none\n", out);
    std::fputs("Verdict: remote (handed to a running viewer, or fernwatchviewer is started)\n",
               out);
  }
}

void print_verdict_line(const Explanation &e, std::FILE *out) {
  const char *verdict = e.refused ? "refused" : e.local() ? "local" : "remote";
  const std::string where =
      e.local() ? e.deciding->path + ":" + std::to_string(e.deciding->line) : "-";
  std::fprintf(out, "%s %s %s\n", verdict, where.c_str(), e.url.c_str());
}

std::string deciding_text(const Explanation &e) {
  if (!e.local()) return "no entry";
  return e.deciding->path + ":" + std::to_string(e.deciding->line) + ": " + e.deciding->written;
}

bool check_readable(const std::string &path, std::FILE *err) {
  errno = 0;
  const File file(std::fopen(path.c_str(), "re"));
  if (!file) {
    std::fprintf(err, "%s: cannot open: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  // A directory opens, and fails at the first read.
  errno = 0;
  if (std::fgetc(file.get()) == EOF && std::ferror(file.get())) {
    std::fprintf(err, "%s: cannot read: %s\n", path.c_str(), std::strerror(errno));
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
    if (address.ends_with('\r')) address.pop_back();
    if (!address.empty()) return true;
  }
}

}  // namespace webrelay::whitelist_tool
