#include "audit.h"

#include <syslog.h>

#include "address.h"
#include "site_settings.h"

namespace webrelay {
namespace {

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

bool is_audit_enabled(const char *path) { return !is_turned_off("Audit", path); }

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
