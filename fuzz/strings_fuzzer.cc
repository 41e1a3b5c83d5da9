// The string utilities against plain reimplementations of their rules.
// Input: text, a line feed, needle, a line feed, replacement.
#include <cstring>

#include "fuzz_util.h"
#include "handles.h"
#include "support.h"

namespace {

// Letters and digits of ASCII only, whatever the locale, so every byte above 0x7F is
// percent-encoded below.
bool is_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// ASCII-only upper case; any other byte, including bytes above 0x7F, compares as it is.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The rule url_encode must follow: '-', '.', '_', '~' and ASCII alphanumerics kept, a space as
// '+', any other byte as '%' and two lower-case hex digits; for example '/' (0x2F) gives "%2f".
std::string expected_url_encode(const std::string &text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string encoded;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_alnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded += c;
    } else if (c == ' ') {
      encoded += '+';
    } else {
      encoded += '%';
      encoded += kDigits[byte >> 4];
      encoded += kDigits[byte & 15];
    }
  }
  return encoded;
}

// Offset of the first case-insensitive occurrence, 0 for an empty needle, npos when the needle is
// longer than the haystack or absent.
std::size_t expected_find_nocase(const std::string &haystack, const std::string &needle) {
  if (needle.empty()) return 0;
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    std::size_t j = 0;
    while (j < needle.size() && upper(haystack[i + j]) == upper(needle[j])) ++j;
    if (j == needle.size()) return i;
  }
  return std::string::npos;
}

// Occurrences are replaced left to right without overlapping: "aaa" with needle "aa" and
// replacement "b" gives "ba"; an empty needle leaves the text as it is.
std::string expected_replace_all(const std::string &text, const std::string &needle,
                                 const std::string &replacement) {
  if (needle.empty()) return text;
  std::string result;
  std::size_t position = 0;
  for (std::size_t found; (found = text.find(needle, position)) != std::string::npos;
       position = found + needle.size()) {
    result.append(text, position, found - position);
    result += replacement;
  }
  result.append(text, position);
  return result;
}

// The library's answer must be exactly -1, 0 or 1: the sign of a case-sensitive comparison of the
// last four bytes with ".pdf", and -1 for names shorter than four bytes.
int expected_pdf_suffix(const std::string &name) {
  if (name.size() < 4) return -1;
  const int order = std::memcmp(name.data() + name.size() - 4, ".pdf", 4);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto [text_bytes, rest] = fuzz::split_first_line(fuzz::as_text(data, size));
  const auto [needle_bytes, replacement_bytes] = fuzz::split_first_line(rest);
  // Each part is cut at its first NUL, so the plain versions work on the same bytes that the C
  // functions see through t and n.
  const std::string text = fuzz::c_string(text_bytes);
  const std::string needle = fuzz::c_string(needle_bytes);
  const std::string replacement = fuzz::c_string(replacement_bytes);
  const char *t = text.c_str();
  const char *n = needle.c_str();

  const fwhub::CString encoded(url_encode(t));
  if (!encoded || expected_url_encode(text) != encoded.get())
    fuzz::fail("url_encode", text, encoded ? encoded.get() : "(null)");

  const fwhub::CString joined(join_strings(t, n));
  if (!joined || text + needle != joined.get()) fuzz::fail("join_strings", text, needle);

  const fwhub::CString replaced(replace_all(t, n, replacement.c_str()));
  if (!replaced || expected_replace_all(text, needle, replacement) != replaced.get())
    fuzz::fail("replace_all", text, replaced ? replaced.get() : "(null)");
  // A null text must give null rather than a string.
  if (replace_all(nullptr, n, replacement.c_str()) != nullptr)
    fuzz::fail("replace_all of null", {}, needle);
  // A null replacement must act as an empty one, removing every occurrence.
  const fwhub::CString removed(replace_all(t, n, nullptr));
  if (!removed || expected_replace_all(text, needle, "") != removed.get())
    fuzz::fail("replace_all with a null replacement", text, needle);

  const char *found = find_substring_nocase(t, n);
  const std::size_t expected_at = expected_find_nocase(text, needle);
  // A match must point into t itself, at the same offset that the plain search found.
  if (expected_at == std::string::npos ? found != nullptr : found != t + expected_at)
    fuzz::fail("find_substring_nocase", text, needle);

  if (starts_with(t, n) != (text.starts_with(needle) ? 1 : 0))
    fuzz::fail("starts_with", text, needle);
  if (ends_with(t, n) != (text.ends_with(needle) ? 1 : 0)) fuzz::fail("ends_with", text, needle);
  if (compare_pdf_suffix(t) != expected_pdf_suffix(text))
    fuzz::fail("compare_pdf_suffix", text, {});

  // A length from 0 to 63 taken from the text's size; for example, 70 bytes give 6.
  const std::size_t length = text.size() % 64;
  const fwhub::CString random(random_string(length));
  if (length == 0) {
    if (random) fuzz::fail("random_string of 0 is not null", text, random.get());
  } else if (!random || std::strlen(random.get()) != length ||
             std::strspn(random.get(), "abcdefghijklmnopqrstuvwxyz0123456789") != length) {
    fuzz::fail("random_string", text, random ? random.get() : "(null)");
  }
  return 0;
}
