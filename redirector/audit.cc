#include "audit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cstdio>

#include "address.h"
#include "config_reader.h"
#include "handles.h"

namespace webrelay {
namespace {

constexpr char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  return true;
}

// Appends text with every byte outside
// printable ASCII, the blank (which separates the fields) and the backslash
// (which begins an escape) written as \xHH.
void append_escaped(std::string &record, std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f || c == '\\') {
      record += {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0xf]};
    } else {
      record += c;
    }
  }
}

const char *way_of(Route route) {
  switch (route) {
    case Route::kLocal: return "local";
    case Route::kHanded: return "handed";
    case Route::kStarted: return "started";
    case Route::kLocalFailed: return "local-failed";
    case Route::kViewerFailed: return "viewer-failed";
  }
  return "unknown";
}

}  // namespace

std::string format_route_record(Route route, std::string_view url, const Listing *listing) {
  std::string record = way_of(route);
  record += ' ';
  append_escaped(record, fwhub::origin_of(url));
  if (listing != nullptr) {
    record += " by ";
    append_escaped(record, listing->list);
    record += ':';
    record += listing->line > 0 ? std::to_string(listing->line) : "?";
    if (!listing->digest.empty()) {
      record += " sha256:";
      append_escaped(record, listing->digest);
    }
  }
  return record;
}

bool is_audit_enabled(const char *path) {
  // Not followed through a link, and opened without waiting for a writer
  // when it is a FIFO; then judged on what was opened, so that nothing can
  // be swapped in between.
  fwhub::UniqueFd fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return true;
  struct stat status {};
  // Only root's say counts: another user's file, or one that another user
  // may write, cannot hide a decision from the security team.
  if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != 0 ||
      (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return true;
  const fwhub::File file(fdopen(fd.get(), "r"));
  if (!file) return true;
  fd.release();  // the stream closes it now
  const fwhub::CString value = fwhub::config::find_value(file.get(), "Audit");
  return !value || !equal_nocase(value.get(), "off");
}

void record_route(Route route, std::string_view url, const Listing *listing) {
  if (!is_audit_enabled()) return;
  const std::string record = format_route_record(route, url, listing);
  // Without LOG_CONS or LOG_PERROR: a system log that cannot be reached
  // drops the record, and nothing reaches the console or the run's output.
  openlog("webrelay", LOG_PID, LOG_USER);
  syslog(LOG_INFO, "%s", record.c_str());
  closelog();
}

}  // namespace webrelay
