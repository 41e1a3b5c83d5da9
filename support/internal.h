// Internal to the support library: the cache slots and small helpers shared
// by its units. Not installed.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cwchar>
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

// The library's own functions behind its public C names. Each public function
// is a thin wrapper over the function of the same name here (c_interface.cc),
// and the library calls only these: a client program that defines a function
// under one of the public names (its own file_exists, say) then changes
// nothing the library answers. What each one does and who owns its result is documented in
// support.h.

// Fatal errors, file test and cache
void fatal_if(int condition, const wchar_t *message) noexcept;
void set_error_box_title(const wchar_t *title) noexcept;
int file_exists(const char *path) noexcept;
void free_cached_values() noexcept;

// Whitelist matching
int is_in_url_whitelist(const char *url, const char *whitelist_path) noexcept;
int check_whitelist_stream(const char *normalized_url, std::FILE *file) noexcept;
int url_pattern_match(char *pattern, const char *text) noexcept;
char *trim_line(char *line) noexcept;
char *lowercase_dup(const char *text) noexcept;
char *skip_prefix(const char *text, const char *prefix) noexcept;

// String utilities
int compare_pdf_suffix(const char *name) noexcept;
char hex_digit(int value) noexcept;
char *url_encode(const char *text) noexcept;
int starts_with(const char *text, const char *prefix) noexcept;
int ends_with(const char *text, const char *suffix) noexcept;
char *find_substring_nocase(const char *haystack, const char *needle) noexcept;
char *join_strings(const char *first, const char *second) noexcept;
char *random_string(std::size_t length) noexcept;
char *replace_all(const char *text, const char *needle, const char *replacement) noexcept;

// Configuration lookup
char *config_line_value(char *line) noexcept;
char *config_line_key(char *line) noexcept;
char *get_config_value_from_file(const char *key, const char *path) noexcept;
const char *get_user_config_path() noexcept;
const char *get_system_config_path() noexcept;
char *get_config_value(const char *key) noexcept;
int is_ad_installation() noexcept;
const char *get_server_name() noexcept;
const char *get_krb_host_name() noexcept;

// Well-known locations
std::size_t get_exe_dir(char *buffer, std::size_t size) noexcept;
const char *get_start_path() noexcept;
const char *get_install_path() noexcept;
const char *get_appdata_path() noexcept;
const char *get_temp_dir() noexcept;
const char *get_os_username() noexcept;

// Whitelist discovery
const char *find_startpath_whitelist() noexcept;
const char *find_viewer_config_whitelist(const char *directory) noexcept;
const char *find_appdata_whitelist() noexcept;
const char *find_global_whitelist() noexcept;
int is_in_any_url_whitelist(const char *url, const char *viewer_config_dir) noexcept;
int is_in_any_url_whitelist_no_viewer_dir(const char *url) noexcept;

// Tool locator
char *find_file_in_dir(const char *directory, const char *name) noexcept;
const char *get_sumatrapdf_path() noexcept;
const char *get_winscp_exe_path() noexcept;
const char *get_winscp_com_path() noexcept;
const char *get_winscp_path() noexcept;
const char *get_linkdispenser_path() noexcept;
const char *get_vncviewer_path() noexcept;
const char *get_putty_path() noexcept;

// PuTTY default session
const char *get_putty_data_path() noexcept;
const char *get_putty_default_settings_path() noexcept;
void write_config_line(std::FILE *file, const char *line) noexcept;

}  // namespace fwhub
