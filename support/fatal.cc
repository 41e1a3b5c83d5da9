// The library's one way of giving up, and the title of its error reports.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "support.h"

namespace {

constexpr wchar_t kBuiltInTitle[] = L"Fernwatch-Hub Error";
wchar_t *owned_title = nullptr;

// Wide messages are written as UTF-8 bytes ourselves: printf's %ls converts
// through the current locale, and in the C locale it fails on the first
// non-ASCII letter and loses the message.
std::string to_utf8(const wchar_t *text) {
  std::string out;
  for (; *text != L'\0'; ++text) {
    auto cp = static_cast<char32_t>(*text);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

}  // namespace

extern "C" {

const wchar_t *error_box_title = nullptr;

void fatal_if(int condition, const wchar_t *message) {
  if (condition == 0) return;
  const int saved_errno = errno;  // before printing can change it
  if (error_box_title == nullptr) error_box_title = kBuiltInTitle;
  std::fputs("Scherwiegender Fehler: ", stdout);
  if (message != nullptr) {
    const std::string bytes = to_utf8(message);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  }
  int status = saved_errno != 0 ? saved_errno : condition;
  // A status whose low byte is 0 would tell the parent the run succeeded.
  if ((status & 0xFF) == 0) status = 1;
  std::exit(status);
}

void set_error_box_title(const wchar_t *title) {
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

}  // extern "C"
