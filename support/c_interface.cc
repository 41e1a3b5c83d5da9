// The library's public C functions, each a thin wrapper over the library's
// own function of the same name (internal.h). Their declarations in
// support.h carry FWHUB_EXTERN, so these are the shared library's only
// exports.
//
// Each wrapper is compiled into an object of its own (the build defines
// FWHUB_WRAP_name for one name per object): a client that defines a
// function under one of these names, and links the static archive, then
// never pulls in the library's definition of it, so the two never clash,
// and the library, which calls only its internal names, answers as always.
#include "internal.h"
#include "support.h"

extern "C" {

// Fatal errors, file test and cache

#ifdef FWHUB_WRAP_fatal_if
void fatal_if(int condition, const wchar_t *message) noexcept {
  // Every wrapper here is noexcept, so an exception escaping the library function it calls ends
  // the process through std::terminate instead of crossing into C code.
  fwhub::fatal_if(condition, message);
}
#endif

#ifdef FWHUB_WRAP_set_error_box_title
void set_error_box_title(const wchar_t *title) noexcept { fwhub::set_error_box_title(title); }
#endif

#ifdef FWHUB_WRAP_file_exists
int file_exists(const char *path) noexcept { return fwhub::file_exists(path); }
#endif

#ifdef FWHUB_WRAP_free_cached_values
// Frees every slot listed in kReleasedSlots and resets it to null, so the next lookup computes its
// value again; pointers handed out earlier by those lookups must not be used afterwards.
void free_cached_values(void) noexcept { fwhub::free_cached_values(); }
#endif

// Whitelist matching

#ifdef FWHUB_WRAP_trim_line
char *trim_line(char *line) noexcept { return fwhub::trim_line(line); }
#endif

#ifdef FWHUB_WRAP_lowercase_dup
char *lowercase_dup(const char *text) noexcept { return fwhub::lowercase_dup(text); }
#endif

#ifdef FWHUB_WRAP_skip_prefix
char *skip_prefix(const char *text, const char *prefix) noexcept {
  return fwhub::skip_prefix(text, prefix);
}
#endif

#ifdef FWHUB_WRAP_url_pattern_match
int url_pattern_match(char *pattern, const char *text) noexcept {
  return fwhub::url_pattern_match(pattern, text);
}
#endif

#ifdef FWHUB_WRAP_check_whitelist_stream
int check_whitelist_stream(const char *normalized_url, FILE *file) noexcept {
  return fwhub::check_whitelist_stream(normalized_url, file);
}
#endif

#ifdef FWHUB_WRAP_is_in_url_whitelist
int is_in_url_whitelist(const char *url, const char *whitelist_path) noexcept {
  return fwhub::is_in_url_whitelist(url, whitelist_path);
}
#endif

// String utilities

#ifdef FWHUB_WRAP_compare_pdf_suffix
int compare_pdf_suffix(const char *name) noexcept { return fwhub::compare_pdf_suffix(name); }
#endif

#ifdef FWHUB_WRAP_hex_digit
char hex_digit(int value) noexcept { return fwhub::hex_digit(value); }
#endif

#ifdef FWHUB_WRAP_url_encode
char *url_encode(const char *text) noexcept { return fwhub::url_encode(text); }
#endif

#ifdef FWHUB_WRAP_starts_with
int starts_with(const char *text, const char *prefix) noexcept {
  return fwhub::starts_with(text, prefix);
}
#endif

#ifdef FWHUB_WRAP_ends_with
int ends_with(const char *text, const char *suffix) noexcept {
  return fwhub::ends_with(text, suffix);
}
#endif

#ifdef FWHUB_WRAP_find_substring_nocase
char *find_substring_nocase(const char *haystack, const char *needle) noexcept {
  return fwhub::find_substring_nocase(haystack, needle);
}
#endif

#ifdef FWHUB_WRAP_join_strings
char *join_strings(const char *first, const char *second) noexcept {
  return fwhub::join_strings(first, second);
}
#endif

#ifdef FWHUB_WRAP_random_string
char *random_string(size_t length) noexcept { return fwhub::random_string(length); }
#endif

#ifdef FWHUB_WRAP_replace_all
char *replace_all(const char *text, const char *needle, const char *replacement) noexcept {
  return fwhub::replace_all(text, needle, replacement);
}
#endif

// Configuration lookup

#ifdef FWHUB_WRAP_config_line_value
char *config_line_value(char *line) noexcept { return fwhub::config_line_value(line); }
#endif

#ifdef FWHUB_WRAP_config_line_key
// Cuts the key by writing '\0' over the spaces in front of '=', or over '=' itself when none stand
// there, so config_line_value must be called on the same line first; for "  Host = a.b\n" the
// value call gives "a.b" and this call then gives "Host".
char *config_line_key(char *line) noexcept { return fwhub::config_line_key(line); }
#endif

#ifdef FWHUB_WRAP_get_config_value_from_file
// Gives a fresh copy of the first value of key in path, with the key compared in ASCII case only
// and empty values skipped; it prints its progress to stdout and gives null when path cannot be
// opened or no line matches.
char *get_config_value_from_file(const char *key, const char *path) noexcept {
  return fwhub::get_config_value_from_file(key, path);
}
#endif

#ifdef FWHUB_WRAP_get_system_config_path
// Gives the cached copy of the fixed system path only while that file exists; as long as the slot
// is null, each call tests for the file again.
const char *get_system_config_path(void) noexcept { return fwhub::get_system_config_path(); }
#endif

#ifdef FWHUB_WRAP_get_user_config_path
// Builds HOME plus "/.vnc/fwhub.vnc" and keeps it only if that file exists; it gives null without
// HOME, and a null slot makes the next call try again.
const char *get_user_config_path(void) noexcept { return fwhub::get_user_config_path(); }
#endif

#ifdef FWHUB_WRAP_get_config_value
// Reads from the per-user file when one was found, else from the system file, and never from both;
// with neither it prints a message and gives null.
char *get_config_value(const char *key) noexcept { return fwhub::get_config_value(key); }
#endif

#ifdef FWHUB_WRAP_is_ad_installation
// Gives 1 when the SecurityTypes value contains "krb" in any ASCII case, and 0 otherwise, also
// when the key has no value.
int is_ad_installation(void) noexcept { return fwhub::is_ad_installation(); }
#endif

#ifdef FWHUB_WRAP_get_server_name
// Caches the first value found among ServerName, Host and KrbHostName, in that order; this slot is
// not among those free_cached_values releases, so the pointer outlives that call.
const char *get_server_name(void) noexcept { return fwhub::get_server_name(); }
#endif

#ifdef FWHUB_WRAP_get_krb_host_name
// Tries KrbHostName before ServerName and Host; the cached result is released by
// free_cached_values, after which the next call reads the configuration again.
const char *get_krb_host_name(void) noexcept { return fwhub::get_krb_host_name(); }
#endif

// Well-known locations

#ifdef FWHUB_WRAP_get_exe_dir
size_t get_exe_dir(char *buffer, size_t size) noexcept { return fwhub::get_exe_dir(buffer, size); }
#endif

#ifdef FWHUB_WRAP_get_start_path
const char *get_start_path(void) noexcept { return fwhub::get_start_path(); }
#endif

#ifdef FWHUB_WRAP_get_install_path
const char *get_install_path(void) noexcept { return fwhub::get_install_path(); }
#endif

#ifdef FWHUB_WRAP_get_appdata_path
const char *get_appdata_path(void) noexcept { return fwhub::get_appdata_path(); }
#endif

#ifdef FWHUB_WRAP_get_temp_dir
const char *get_temp_dir(void) noexcept { return fwhub::get_temp_dir(); }
#endif

#ifdef FWHUB_WRAP_get_os_username
const char *get_os_username(void) noexcept { return fwhub::get_os_username(); }
#endif

// Whitelist discovery

#ifdef FWHUB_WRAP_find_startpath_whitelist
const char *find_startpath_whitelist(void) noexcept { return fwhub::find_startpath_whitelist(); }
#endif

#ifdef FWHUB_WRAP_find_viewer_config_whitelist
const char *find_viewer_config_whitelist(const char *directory) noexcept {
  return fwhub::find_viewer_config_whitelist(directory);
}
#endif

#ifdef FWHUB_WRAP_find_appdata_whitelist
const char *find_appdata_whitelist(void) noexcept { return fwhub::find_appdata_whitelist(); }
#endif

#ifdef FWHUB_WRAP_find_global_whitelist
const char *find_global_whitelist(void) noexcept { return fwhub::find_global_whitelist(); }
#endif

#ifdef FWHUB_WRAP_is_in_any_url_whitelist
int is_in_any_url_whitelist(const char *url, const char *viewer_config_dir) noexcept {
  return fwhub::is_in_any_url_whitelist(url, viewer_config_dir);
}
#endif

#ifdef FWHUB_WRAP_is_in_any_url_whitelist_no_viewer_dir
int is_in_any_url_whitelist_no_viewer_dir(const char *url) noexcept {
  return fwhub::is_in_any_url_whitelist_no_viewer_dir(url);
}
#endif

// Tool locator

#ifdef FWHUB_WRAP_find_file_in_dir
char *find_file_in_dir(const char *directory, const char *name) noexcept {
  return fwhub::find_file_in_dir(directory, name);
}
#endif

#ifdef FWHUB_WRAP_get_sumatrapdf_path
const char *get_sumatrapdf_path(void) noexcept { return fwhub::get_sumatrapdf_path(); }
#endif

#ifdef FWHUB_WRAP_get_winscp_exe_path
const char *get_winscp_exe_path(void) noexcept { return fwhub::get_winscp_exe_path(); }
#endif

#ifdef FWHUB_WRAP_get_winscp_com_path
const char *get_winscp_com_path(void) noexcept { return fwhub::get_winscp_com_path(); }
#endif

#ifdef FWHUB_WRAP_get_winscp_path
const char *get_winscp_path(void) noexcept { return fwhub::get_winscp_path(); }
#endif

#ifdef FWHUB_WRAP_get_linkdispenser_path
const char *get_linkdispenser_path(void) noexcept { return fwhub::get_linkdispenser_path(); }
#endif

#ifdef FWHUB_WRAP_get_vncviewer_path
const char *get_vncviewer_path(void) noexcept { return fwhub::get_vncviewer_path(); }
#endif

#ifdef FWHUB_WRAP_get_putty_path
const char *get_putty_path(void) noexcept { return fwhub::get_putty_path(); }
#endif

// PuTTY default session

#ifdef FWHUB_WRAP_get_putty_data_path
const char *get_putty_data_path(void) noexcept { return fwhub::get_putty_data_path(); }
#endif

#ifdef FWHUB_WRAP_get_putty_default_settings_path
const char *get_putty_default_settings_path(void) noexcept {
  return fwhub::get_putty_default_settings_path();
}
#endif

#ifdef FWHUB_WRAP_write_config_line
void write_config_line(FILE *file, const char *line) noexcept {
  fwhub::write_config_line(file, line);
}
#endif

}  // extern "C"
