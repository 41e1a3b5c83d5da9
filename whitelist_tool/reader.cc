/*
 * Reads a whitelist file in the pieces that one fixed fgets buffer yields, and numbers each piece
 * by its line and its place within that line. It also prepares entries and URLs for matching with
 * the support functions. next is called in a loop, and each call overwrites the single buffer, so
 * a caller copies a piece's text before calling again. entry_of_piece, normalize_url and
 * match_entry use no reader state.
 */
#include "reader.h"

#include <cstring>
#include <memory>

#include "support.h"

namespace webrelay::whitelist_tool {
namespace {

struct FreeDeleter {
  void operator()(void *p) const noexcept { std::free(p); }
};
using CString = std::unique_ptr<char, FreeDeleter>;

}  // namespace

bool PieceReader::next(Piece &piece) {
  // fgets does not say how much it read, and a line may hold NUL bytes. Its
  // own terminator is the last NUL in a buffer filled with non-zero bytes.
  std::memset(buffer_, '\x01', sizeof buffer_);
  if (std::fgets(buffer_, kPieceBuffer, file_) == nullptr) return false;
  // Example: reading "a\0b\n" leaves NULs at offsets 1 and 4 with 0x01 after them, so the last NUL
  // is at 4 and length is 4, the embedded NUL included.
  const void *end = memrchr(buffer_, '\0', sizeof buffer_);
  const std::size_t length = static_cast<std::size_t>(static_cast<const char *>(end) - buffer_);
  // A piece that follows one ending in a line feed starts a new line; any other piece continues
  // the same line, so a 5000-byte line gives pieces 0 and 1 under one line number.
  if (at_line_start_) {
    ++line_;
    index_ = 0;
  } else {
    ++index_;
  }
  piece.text = buffer_;
  piece.length = length;
  piece.line = line_;
  piece.index = index_;
  piece.ends_line = length > 0 && buffer_[length - 1] == '\n';
  at_line_start_ = piece.ends_line;
  return true;
}

std::optional<Entry> entry_of_piece(char *piece) {
  char *trimmed = trim_line(piece);
  if (*trimmed == '\0' || *trimmed == '#') return std::nullopt;
  // lowercase_dup's copy is released with free by FreeDeleter; a null copy yields no entry.
  const CString folded(lowercase_dup(trimmed));
  if (!folded) return std::nullopt;
  std::string normalized = skip_prefix(skip_prefix(folded.get(), "https://"), "http://");
  if (!normalized.empty() && normalized.back() == '/') normalized.pop_back();
  return Entry{trimmed, std::move(normalized)};
}

std::string normalize_url(const char *url) {
  const CString folded(lowercase_dup(url));
  if (!folded) return {};
  // Unlike entry_of_piece, this keeps a trailing '/'.
  return skip_prefix(skip_prefix(folded.get(), "https://"), "http://");
}

Attempt match_entry(const std::string &normalized_entry, const char *normalized_url) {
  // url_pattern_match gets a char* into this copy, so the caller's entry stays unchanged even when
  // the pattern is shortened below.
  std::string pattern = normalized_entry;
  if (url_pattern_match(pattern.data(), normalized_url)) return Attempt::kFirst;
  const std::size_t length = pattern.size();
  if (length >= 3 && pattern.compare(length - 2, 2, "/*") == 0) {
    pattern.resize(length - 2);
    if (url_pattern_match(pattern.data(), normalized_url)) return Attempt::kSecond;
  }
  return Attempt::kNoMatch;
}

}  // namespace webrelay::whitelist_tool
