#include "site_settings.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string_view>

#include "config_reader.h"
#include "handles.h"

namespace webrelay {

bool is_off(const char *value) {
  if (value == nullptr) return false;
  const std::string_view text = value;
  constexpr std::string_view kOff = "off";
  if (text.size() != kOff.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) != kOff[i]) return false;
  }
  return true;
}

bool is_turned_off(const char *key, const char *path) {
  // Not followed through a link, and opened without waiting for a writer
  // when it is a FIFO; then judged on what was opened, so that nothing can
  // be swapped in between.
  fwhub::UniqueFd fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return false;
  struct stat status {};
  // Only root's say counts: another user's file, or one that another user
  // may write, cannot switch anything off.
  if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != 0 ||
      (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return false;
  const fwhub::File file(fdopen(fd.get(), "r"));
  if (!file) return false;
  fd.release();  // the stream closes it now
  const fwhub::CString value = fwhub::config::find_value(file.get(), key);
  return is_off(value.get());
}

}  // namespace webrelay
