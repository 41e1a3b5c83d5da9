// The one reader of the whitelist format.
#include "whitelist_reader.h"

#include <cstring>

#include "internal.h"
#include "support.h"

namespace fwhub::whitelist {
namespace {

// Bytes of the buffer that fgets has not written hold this, so that the last
// NUL in it is fgets's own terminator even when the line holds NUL bytes.
constexpr char kFill = '\x01';

void skip(Piece &piece, std::string_view prefix) {
  if (skip_prefix(piece.text, prefix.data()) != piece.text) {
    piece.text += prefix.size();
    piece.length -= prefix.size();
  }
}

}  // namespace

Reader::Reader(std::FILE *file) : file_(file) { std::memset(buffer_, kFill, sizeof buffer_); }

bool Reader::next(Piece &piece) {
  std::memset(buffer_, kFill, dirty_);
  // After a failed read the buffer's contents are undefined.
  dirty_ = sizeof buffer_;
  if (std::fgets(buffer_, kLineBuffer, file_) == nullptr) return false;
  // How much fgets read: up to its first NUL, unless the piece is short and
  // does not end its line, which happens at the end of the file and when the
  // line holds a NUL byte.
  std::size_t read = std::strlen(buffer_);
  if (read < kMaxPieceBytes && (read == 0 || buffer_[read - 1] != '\n')) {
    read = static_cast<std::size_t>(static_cast<const char *>(memrchr(buffer_, '\0', sizeof buffer_)) -
                                    buffer_);
  }
  dirty_ = read + 1;
  if (at_line_start_) {
    ++line_;
    index_ = 0;
  } else {
    ++index_;
  }
  at_line_start_ = read > 0 && buffer_[read - 1] == '\n';
  piece = trim(buffer_);
  piece.line = line_;
  piece.index = index_;
  return true;
}

bool Reader::next_entry(Piece &piece) {
  while (next(piece)) {
    if (piece.kind == PieceKind::kEntry) return true;
  }
  return false;
}

Piece trim(char *line) {
  std::size_t end = std::strcspn(line, "\r\n");
  std::size_t start = 0;
  while (start < end && is_c_space(line[start])) ++start;
  while (end > start && is_c_space(line[end - 1])) --end;
  line[end] = '\0';
  Piece piece;
  piece.text = line + start;
  piece.length = end - start;
  piece.kind = piece.length == 0      ? PieceKind::kBlank
               : piece.text[0] == '#' ? PieceKind::kComment
                                      : PieceKind::kEntry;
  return piece;
}

void normalize_entry(Piece &entry) {
  for (std::size_t i = 0; i < entry.length; ++i) entry.text[i] = to_lower_ascii(entry.text[i]);
  skip(entry, "https://");
  skip(entry, "http://");
  if (entry.length > 0 && entry.text[entry.length - 1] == '/') entry.text[--entry.length] = '\0';
}

const char *skip_web_scheme(const char *folded_url) {
  const char *rest = skip_prefix(folded_url, "https://");
  return rest != folded_url ? rest : skip_prefix(folded_url, "http://");
}

Attempt match_entry(std::string_view entry, std::string_view url, std::vector<StarTake> *takes) {
  if (match(entry, url, takes)) return Attempt::kFirst;
  if (entry.size() >= 3 && entry.ends_with("/*")) {
    if (takes != nullptr) takes->clear();
    if (match(entry.substr(0, entry.size() - 2), url, takes)) return Attempt::kSecond;
  }
  if (takes != nullptr) takes->clear();
  return Attempt::kNoMatch;
}

}  // namespace fwhub::whitelist
