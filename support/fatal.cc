// The library's one way of giving up, and the title of its error reports.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "internal.h"
#include "support.h"

namespace {

constexpr wchar_t kBuiltInTitle[] = L"Fernwatch-Hub Error";
wchar_t *owned_title = nullptr;

// Wide messages are written as UTF-8 bytes ourselves: printf's %ls converts
// through the current locale, and in the C locale it fails on the first
// non-ASCII letter and loses the message. Nothing is allocated, so the report
// of exhausted memory gets out too.
void put_utf8(const wchar_t *text) noexcept {
  for (; *text != L'\0'; ++text) {
    auto cp = static_cast<char32_t>(*text);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    const int count = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    // The lead byte's marker by sequence length; continuation bytes are 10xxxxxx.
    constexpr unsigned char kLeadMarker[] = {0, 0x00, 0xC0, 0xE0, 0xF0};
    char bytes[4];
    for (int i = count - 1; i > 0; --i, cp >>= 6) bytes[i] = static_cast<char>(0x80 | (cp & 0x3F));
    bytes[0] = static_cast<char>(kLeadMarker[count] | cp);
    std::fwrite(bytes, 1, static_cast<std::size_t>(count), stdout);
  }
}

}  // namespace

extern "C" {
const wchar_t *error_box_title = nullptr;
}

namespace fwhub {

void fatal_if(int condition, const wchar_t *message) noexcept {
  if (condition == 0) return;
  const int saved_errno = errno;  // before printing can change it
  if (error_box_title == nullptr) error_box_title = kBuiltInTitle;
  std::fputs("Scherwiegender Fehler: ", stdout);
  if (message != nullptr) put_utf8(message);
  int status = saved_errno != 0 ? saved_errno : condition;
  // A status whose low byte is 0 would tell the parent the run succeeded.
  if ((status & 0xFF) == 0) status = 1;
  std::exit(status);
}

void set_error_box_title(const wchar_t *title) noexcept {
  fatal_if(title == nullptr, L"Fehler: error_box_title sollte zu NULL gesetzt werden.");
  const std::size_t bytes = (std::wcslen(title) + 1) * sizeof(wchar_t);
  // A fresh copy before the old one goes: title may be the current title.
  auto *copy = static_cast<wchar_t *>(std::malloc(bytes));
  fatal_if(copy == nullptr, L"Fehler: kein Speicher für error_box_title.");
  std::wmemcpy(copy, title, bytes / sizeof(wchar_t));
  std::free(owned_title);
  owned_title = copy;
  error_box_title = owned_title;
}

}  // namespace fwhub
