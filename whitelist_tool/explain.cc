#include "explain.h"

#include <memory>

#include "reader.h"
#include "route.h"
#include "support.h"

namespace webrelay::whitelist_tool {
namespace {

struct FileCloser {
  void operator()(std::FILE *f) const noexcept { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads the file as check_whitelist_stream does, up to its first matching
// entry, and fills in what was found.
void consult(ConsultedFile &file, const std::string &normalized_url,
             std::optional<DecidingEntry> &deciding) {
  // The redirector consults only a file that file_exists() calls readable.
  const File stream(file_exists(file.path.c_str()) ? std::fopen(file.path.c_str(), "re")
                                                   : nullptr);
  if (!stream) {
    file.status = ConsultedFile::Status::kNotReadable;
    return;
  }
  file.status = ConsultedFile::Status::kNoMatch;
  PieceReader reader(stream.get());
  Piece piece;
  while (reader.next(piece)) {
    std::optional<Entry> entry = entry_of_piece(piece.text);
    if (!entry) continue;
    ++file.entries;
    const Attempt attempt = match_entry(entry->normalized, normalized_url.c_str());
    if (attempt == Attempt::kNoMatch) continue;
    file.status = ConsultedFile::Status::kMatch;
    deciding = DecidingEntry{file.path,          piece.line,
                             piece.index,        std::move(entry->written),
                             entry->normalized,  attempt == Attempt::kSecond};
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

}  // namespace

Explanation explain(std::string_view argument, const std::string &common_path,
                    const std::optional<std::string> &individual_path) {
  Explanation result;
  result.cut = argument.size() > kMaxUrlLength;
  // The redirector works with at most this many bytes, up to a NUL.
  const std::string_view kept = argument.substr(0, kMaxUrlLength);
  result.url = std::string(kept.substr(0, kept.find('\0')));
  result.refused = !result.url.empty() && result.url.front() == '-';
  result.normalized_url = normalize_url(result.url.c_str());
  result.files.push_back({"Common whitelist", common_path});
  result.files.push_back({"Individual whitelist", individual_path.value_or("")});
  if (!individual_path) result.files.back().status = ConsultedFile::Status::kNoPath;
  if (result.refused) return result;

  for (ConsultedFile &file : result.files) {
    if (file.status == ConsultedFile::Status::kNoPath) continue;
    if (result.deciding) break;  // the rest stay "not consulted"
    consult(file, result.normalized_url, result.deciding);
  }
  return result;
}

void print_explanation(const Explanation &e, std::FILE *out) {
  std::fprintf(out, "URL: %s\n", e.url.c_str());
  if (e.cut)
    std::fprintf(out, "Note: the address is longer than %zu bytes; the redirector uses only "
                      "its first %zu\n",
                 kMaxUrlLength, kMaxUrlLength);
  if (e.refused) {
    std::fputs("Verdict: refused (an address that begins with '-' would be read as an option; "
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
    std::fprintf(out, "%s: %s (%s", file.role.c_str(), file.path.c_str(), status_text(file));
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
                   kMaxPieceBytes);
    if (d.second_attempt)
      std::fprintf(out, " (matches as %.*s, without its trailing /*)",
                   static_cast<int>(d.normalized.size() - 2), d.normalized.c_str());
    std::fputc('\n', out);
    std::fputs("Verdict: local (opens in firefox)\n", out);
  } else {
    std::fputs("Deciding entry: none\n", out);
    std::fputs("Verdict: remote (handed to a running viewer, or fernwatchviewer is started)\n",
               out);
  }
}

}  // namespace webrelay::whitelist_tool
