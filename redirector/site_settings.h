// The site's settings in /etc/webrelay/webrelay.conf: switches that only root
// may throw.
#pragma once

namespace webrelay {

// The site's settings file.
inline constexpr const char *kSiteSettingsPath = "/etc/webrelay/webrelay.conf";

// True only when the file at path is a regular file that belongs to root,
// that neither group nor others may write, and whose first `key` setting
// (key case ignored) is "off" (case ignored). Prints nothing and never waits
// on the file (a FIFO there is passed over).
bool is_turned_off(const char *key, const char *path = kSiteSettingsPath);

// True for "off" in any case.
bool is_off(const char *value);

}  // namespace webrelay
