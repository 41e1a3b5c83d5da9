// The one reader of the whitelist format.
#include "whitelist_reader.h"

#include <cstring>

#include "internal.h"
#include "support.h"

namespace fwhub::whitelist {
namespace {

// Written into the buffer's last byte before each read: fgets puts its
// terminator there only when it fills the buffer.
constexpr char kMark = '\x01';

constexpr char kByteOrderMark[3] = {'\xef', '\xbb', '\xbf'};

// Removes prefix from the start of a folded piece. (Few entries begin with
// its first byte.)
void skip(Piece &piece, std::string_view prefix) {
  if (piece.length >= prefix.size() && piece.text[0] == prefix[0] &&
      std::memcmp(piece.text, prefix.data(), prefix.size()) == 0) {
    piece.text += prefix.size();
    piece.length -= prefix.size();
  }
}

void fold(char *text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) text[i] = to_lower_ascii(text[i]);
}

// Cuts line at its first CR or LF (length: where the line's text ends),
// trims C-locale white space at both ends and writes the terminator behind
// the last non-blank character.
inline Piece trim_text(char *line, std::size_t length) {
  std::size_t end = length;
  // fgets stops at a line feed: there is one at most, at the end.
  if (end > 0 && line[end - 1] == '\n') --end;
  if (const void *cr = std::memchr(line, '\r', end))
    end = static_cast<std::size_t>(static_cast<const char *>(cr) - line);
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

}  // namespace

Reader::Reader(std::FILE *file) : file_(file) {}

bool Reader::next(Piece &piece) { return read_piece(piece); }

bool Reader::next_entry(Piece &piece) {
  while (read_piece(piece)) {
    if (piece.kind == PieceKind::kEntry) return true;
  }
  return false;
}

// In both callers: check_whitelist_stream reads every piece through it.
[[gnu::always_inline]] inline bool Reader::read_piece(Piece &piece) {
  buffer_[kMaxPieceBytes] = kMark;
  if (std::fgets(buffer_, kLineBuffer, file_) == nullptr) return false;
  // What the piece says ends at its first NUL; the line goes on behind this
  // piece unless the read stopped at a line feed, or at the end of the file.
  const std::size_t length = std::strlen(buffer_);
  bool ends_line;
  if (length > 0 && buffer_[length - 1] == '\n') {
    ends_line = true;
  } else if (length == kMaxPieceBytes) {
    ends_line = false;  // a full piece
  } else if (std::feof(file_) || std::ferror(file_)) {
    ends_line = true;
  } else {
    // A NUL byte in the line hides where the read stopped: at a line feed,
    // or (the mark overwritten by fgets's terminator) with a full buffer.
    ends_line = buffer_[kMaxPieceBytes] == kMark || buffer_[kMaxPieceBytes - 1] == '\n';
  }
  // Editors may write a UTF-8 byte-order mark in front of the first line:
  // it is no part of the first entry.
  std::size_t start = 0;
  if (line_ == 0 && length >= sizeof kByteOrderMark &&
      std::memcmp(buffer_, kByteOrderMark, sizeof kByteOrderMark) == 0)
    start = sizeof kByteOrderMark;
  if (at_line_start_) {
    ++line_;
    index_ = 0;
  } else {
    ++index_;
  }
  at_line_start_ = ends_line;
  piece = trim_text(buffer_ + start, length - start);
  piece.line = line_;
  piece.index = index_;
  return true;
}

Piece trim(char *line) {
  // A line feed may stand anywhere in a line handed over from outside.
  return trim_text(line, std::strcspn(line, "\n"));
}

void normalize_entry(Piece &entry) {
  fold(entry.text, entry.length);
  skip(entry, "https://");
  skip(entry, "http://");
  if (entry.length > 0 && entry.text[entry.length - 1] == '/') entry.text[--entry.length] = '\0';
}

const char *skip_web_scheme(const char *folded_url) {
  const char *rest = skip_prefix(folded_url, "https://");
  return rest != folded_url ? rest : skip_prefix(folded_url, "http://");
}

}  // namespace fwhub::whitelist
