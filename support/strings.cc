// Small operations on byte strings shared by the client tools. Character
// classes and case are those of the C locale, whatever locale a calling
// program selected, so nothing here uses <cctype> or strcasecmp.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "internal.h"
#include "support.h"

namespace {

using fwhub::to_upper_ascii;

constexpr bool is_alnum_ascii(unsigned char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

constexpr bool is_unreserved(unsigned char c) noexcept {
  return is_alnum_ascii(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// a * b + c, or false when it does not fit in a size_t.
bool checked_size(std::size_t a, std::size_t b, std::size_t c, std::size_t &out) noexcept {
  return !__builtin_mul_overflow(a, b, &out) && !__builtin_add_overflow(out, c, &out);
}

}  // namespace

namespace fwhub {

int compare_pdf_suffix(const char *name) noexcept {
  const std::size_t length = std::strlen(name);
  if (length < 4) return -1;
  // The NULs of both always agree, so the last four bytes decide.
  const int order = std::memcmp(name + length - 4, ".pdf", 4);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

char hex_digit(int value) noexcept { return "0123456789abcdef"[value & 15]; }

char *url_encode(const char *text) noexcept {
  const std::size_t length = std::strlen(text);
  std::size_t size = 0;
  if (!checked_size(length, 3, 1, size)) return nullptr;
  auto *out = static_cast<char *>(std::malloc(size));
  if (out == nullptr) return nullptr;
  char *p = out;
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (is_unreserved(c)) {
      *p++ = static_cast<char>(c);
    } else if (c == ' ') {
      *p++ = '+';
    } else {
      *p++ = '%';
      *p++ = hex_digit(c >> 4);
      *p++ = hex_digit(c);
    }
  }
  *p = '\0';
  return out;
}

int starts_with(const char *text, const char *prefix) noexcept {
  const std::size_t text_length = std::strlen(text);
  const std::size_t prefix_length = std::strlen(prefix);
  if (text_length < prefix_length) return 0;
  return std::memcmp(text, prefix, prefix_length) == 0 ? 1 : 0;
}

int ends_with(const char *text, const char *suffix) noexcept {
  const std::size_t text_length = std::strlen(text);
  const std::size_t suffix_length = std::strlen(suffix);
  if (text_length < suffix_length) return 0;
  return std::memcmp(text + text_length - suffix_length, suffix, suffix_length) == 0 ? 1 : 0;
}

char *find_substring_nocase(const char *haystack, const char *needle) noexcept {
  if (*needle == '\0') return const_cast<char *>(haystack);
  for (const char *start = haystack; *start != '\0'; ++start) {
    std::size_t i = 0;
    // The haystack's NUL never equals a needle byte, so a match cannot run
    // past its end.
    while (needle[i] != '\0' && to_upper_ascii(start[i]) == to_upper_ascii(needle[i])) ++i;
    if (needle[i] == '\0') return const_cast<char *>(start);
  }
  return nullptr;
}

char *join_strings(const char *first, const char *second) noexcept {
  return fwhub::join({first, second}).release();
}

char *random_string(size_t length) noexcept {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // length + 1 would wrap to 0: a tiny buffer that the loop would overrun.
  if (length == 0 || length == SIZE_MAX) return nullptr;
  auto *out = static_cast<char *>(std::malloc(length + 1));
  if (out == nullptr) return nullptr;
  for (std::size_t i = 0; i < length; ++i) {
    out[i] = kAlphabet[std::rand() % 36];
    // Each byte reseeds from its own address, so later users of rand() in
    // the process go on from the last one. Predictable: not for secrets.
    std::srand(static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&out[i])));
  }
  out[length] = '\0';
  return out;
}

char *replace_all(const char *text, const char *needle, const char *replacement) noexcept {
  if (text == nullptr) return nullptr;
  // An empty needle would match everywhere without moving on.
  if (needle == nullptr || *needle == '\0') return fwhub::dup_string(text);
  if (replacement == nullptr) replacement = "";
  const std::string_view source(text);
  const std::string_view from(needle);
  const std::string_view to(replacement);

  std::size_t count = 0;
  for (std::size_t at = source.find(from); at != std::string_view::npos;
       at = source.find(from, at + from.size()))
    ++count;

  // Sized in two steps so that a shorter replacement never wraps around.
  std::size_t size = 0;
  if (!checked_size(count, to.size(), source.size() - count * from.size() + 1, size))
    return nullptr;
  auto *out = static_cast<char *>(std::malloc(size));
  if (out == nullptr) return nullptr;

  char *p = out;
  std::size_t done = 0;
  for (std::size_t at = source.find(from); at != std::string_view::npos;
       at = source.find(from, done)) {
    std::memcpy(p, text + done, at - done);
    p += at - done;
    std::memcpy(p, replacement, to.size());
    p += to.size();
    done = at + from.size();
  }
  std::memcpy(p, text + done, source.size() - done + 1);
  return out;
}

}  // namespace fwhub
