// Internal to the support library: the cache slots and small helpers shared
// by its units. Not installed.
#pragma once

#include <string_view>

#include "handles.h"

namespace fwhub {

// Cache slots. Each holds a heap string (malloc) or null. free_cached_values()
// releases the first group, in this order; the second group lives as long as
// the process.
namespace slot {
extern char *sumatrapdf_path;
extern char *temp_dir;
extern char *winscp_exe_path;
extern char *winscp_com_path;
extern char *krb_host_name;
extern char *putty_path;
extern char *os_username;
extern char *putty_default_settings_path;
extern char *putty_data_path;
extern char *system_config_path;
extern char *user_config_path;
extern char *global_whitelist_path;
extern char *appdata_whitelist_path;
extern char *startpath_whitelist_path;
extern char *viewer_config_whitelist_path;
extern char *linkdispenser_path;
extern char *vncviewer_path;

extern char *start_path;
extern char *server_name;
extern const char *install_path;  // heap string or the environment's own
extern const char *appdata_path;  // always the environment's own
}  // namespace slot

// A malloc'd NUL-terminated copy of text, or null when memory is exhausted.
inline char *dup_string(std::string_view text) noexcept { return join({text}).release(); }

// ASCII-only helpers: the library compares and folds as the C locale does,
// whatever locale a calling program may have selected.
constexpr bool is_c_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
constexpr char to_lower_ascii(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char to_upper_ascii(char c) noexcept {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace fwhub
