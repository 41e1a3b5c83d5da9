// The decision record: one line in the system log for each routed address,
// so that a security team can learn afterwards which addresses a desktop
// opened in the local browser and which whitelist entry let them through.
//
// The record is "<way> <origin>", followed by " by <list>:<line>
// sha256:<digest>" when a whitelist made the address local (the digest names
// the version of the list, so that line 12 can be found after the next
// change):
//
//   local https://www.example.com:8443 by /etc/webrelay/URL_Whitelist.txt:12
//   sha256:0123456789abcdef handed https://mail.example.net started http://intranet local-failed
//   https://www.example.com by /home/ann/.vnc/URL_Whitelist.txt:3 viewer-failed
//   https://mail.example.net
//
// Of the address it holds the origin that the browser contacts (the
// library's origin_of: scheme, host and a port that is not the scheme's
// default, or "null" where it contacts none), never the user information,
// path, query or fragment, which may carry names and tokens.
#pragma once

#include <string>
#include <string_view>

namespace webrelay {

// A root-owned file with the line "Audit=off" here turns the record off.
inline constexpr const char *kAuditConfigPath = "/etc/webrelay/webrelay.conf";

// The way an address went, the record's first word.
enum class Route {
  kLocal,         // "local": the local browser was started
  kHanded,        // "handed": written to a running viewer
  kStarted,       // "started": the viewer was started with it
  kLocalFailed,   // "local-failed": listed, but the local browser did not start
  kViewerFailed,  // "viewer-failed": the viewer did not start
};

// The whitelist entry that made an address local.
struct Listing {
  std::string_view list;  // the file's path
  int line = 0;           // 1-based; 0 when it could not be found again
  // The first 16 hex digits of the SHA-256 of the list as it was read; empty
  // when it could not be read to its end.
  std::string_view digest = {};
};

// The record's text for an address that went `route`; listing is given for
// a local verdict. Every byte outside printable ASCII, and the blank and the
// backslash, is written as \xHH, so the record is one line of
// blank-separated fields.
std::string format_route_record(Route route, std::string_view url, const Listing *listing);

// False only when the file at path is a regular file that belongs to root,
// that neither group nor others may write, and whose first "Audit" setting
// (key case ignored) is "off" (case ignored). Prints nothing and never waits
// on the file (a FIFO there is passed over).
bool is_audit_enabled(const char *path = kAuditConfigPath);

// Writes the record of this run to the system log (ident "webrelay", with
// the process id, facility user, priority info), unless the configuration
// turns it off. listing names the deciding entry of a local verdict. Prints
// nothing; a system log that cannot be reached changes nothing of the run.
void record_route(Route route, std::string_view url, const Listing *listing = nullptr);

}  // namespace webrelay
