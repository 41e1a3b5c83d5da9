/*
 * The client support library: whitelist matching, fatal errors and the
 * shared cache, configuration lookup, well-known locations, whitelist
 * discovery, the tool locator, the PuTTY default session and string
 * utilities.
 *
 * Conventions, the same for every function below:
 * - Strings are NUL-terminated byte strings; no encoding is interpreted.
 * - Yes/no answers are int 1 or 0.
 * - "Owned by the library; valid until free_cached_values()": the caller
 *   neither frees nor changes the string.
 * - "The caller releases it with free()": a fresh heap string.
 * - "Points into text": the result is a pointer into the argument text (or
 *   text itself), valid as long as text is.
 * - "Prints its progress": progress lines go to standard output. Nothing is
 *   written to standard error. Errors the library cannot continue from end
 *   the process through fatal_if().
 * - "accept NULL pointer: names", last in a comment: the parameters named may
 *   be null, with the effect the comment gives; no other parameter may.
 * - Not thread-safe: the cache is process-wide and unlocked.
 */
#ifndef FWHUB_SUPPORT_H
#define FWHUB_SUPPORT_H

#include <stddef.h>
#include <stdio.h>
#include <wchar.h>

/* Nothing the library does throws; C++ callers are told so. */
#ifdef __cplusplus
#define FWHUB_NOEXCEPT noexcept
#else
#define FWHUB_NOEXCEPT
#endif

/* Marks what the shared library exports: the declarations below, and nothing
 * else (the library is built with hidden visibility). */
#if defined(__GNUC__) || defined(__clang__)
#define FWHUB_EXTERN __attribute__((visibility("default")))
#else
#define FWHUB_EXTERN
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Fatal errors, file test and cache ------------------------------- */

/// Title of fatal error reports; null until set_error_box_title() or a fatal
/// error sets it. Owned by the library; valid until the next
/// set_error_box_title().
FWHUB_EXTERN extern const wchar_t *error_box_title;

/// Returns at once when condition is 0. Otherwise prints
/// "Scherwiegender Fehler: " and the message (UTF-8, no newline) to standard
/// output and exits with errno, or with condition when errno is 0; a status
/// whose low eight bits would be 0 becomes 1. message is printed, never used
/// as a format; a null message prints the prefix alone. Allocates no memory,
/// so the report gets out also when memory is exhausted.
/// /* accept NULL pointer: message */
FWHUB_EXTERN void fatal_if(int condition, const wchar_t *message) FWHUB_NOEXCEPT;

/// Points error_box_title at a library-owned copy of title; the previous copy
/// is released. A null title, or no memory for the copy, is fatal.
FWHUB_EXTERN void set_error_box_title(const wchar_t *title) FWHUB_NOEXCEPT;

/// 1 when path can be opened for reading (a readable directory counts), else 0;
/// 0 for a null path. Prints nothing. /* accept NULL pointer: path */
FWHUB_EXTERN int file_exists(const char *path) FWHUB_NOEXCEPT;

/// Releases every cached lookup result except the start directory, the server
/// name, the installation directory and the application-data directory.
/// Pointers handed out by the released lookups become invalid. Safe to call
/// any number of times.
FWHUB_EXTERN void free_cached_values(void) FWHUB_NOEXCEPT;

/* ---- Whitelist matching ---------------------------------------------- */

/// 1 when an entry of the whitelist file at whitelist_path matches url, else
/// 0. Prints its progress. A null url is fatal; a null or unreadable path
/// gives 0. url is not changed. /* accept NULL pointer: whitelist_path */
FWHUB_EXTERN int is_in_url_whitelist(const char *url, const char *whitelist_path) FWHUB_NOEXCEPT;

/// Reads entries of file from its current position up to the first match or
/// the end, and answers whether one matched normalized_url (lower case, web
/// scheme removed). The file is not closed. Prints its progress, a line or
/// two for each entry read.
FWHUB_EXTERN int check_whitelist_stream(const char *normalized_url, FILE *file) FWHUB_NOEXCEPT;

/// 1 when the normalised entry pattern matches text, else 0. pattern is only
/// read, though not declared const.
FWHUB_EXTERN int url_pattern_match(char *pattern, const char *text) FWHUB_NOEXCEPT;

/// Cuts line at its first CR or LF and trims white space at both ends, in
/// place. Points into line.
FWHUB_EXTERN char *trim_line(char *line) FWHUB_NOEXCEPT;

/// A copy of text with A-Z folded to a-z, or null when memory is exhausted.
/// The caller releases it with free().
FWHUB_EXTERN char *lowercase_dup(const char *text) FWHUB_NOEXCEPT;

/// text just behind prefix when text begins with it (ASCII case ignored),
/// else text itself. Points into text.
FWHUB_EXTERN char *skip_prefix(const char *text, const char *prefix) FWHUB_NOEXCEPT;

/* ---- String utilities ------------------------------------------------ */

/// 0 when name ends in ".pdf" (case-sensitive); -1 or 1 otherwise (-1 for
/// names shorter than four bytes).
FWHUB_EXTERN int compare_pdf_suffix(const char *name) FWHUB_NOEXCEPT;

/// The lower-case hexadecimal digit of the low four bits of value.
FWHUB_EXTERN char hex_digit(int value) FWHUB_NOEXCEPT;

/// text URL-encoded (letters, digits and "-._~" kept, blank as "+", other
/// bytes as %xx in lower case), or null when memory is exhausted.
/// The caller releases it with free().
FWHUB_EXTERN char *url_encode(const char *text) FWHUB_NOEXCEPT;

/// 1 when text begins with prefix (case-sensitive), else 0.
FWHUB_EXTERN int starts_with(const char *text, const char *prefix) FWHUB_NOEXCEPT;

/// 1 when text ends with suffix (case-sensitive), else 0.
FWHUB_EXTERN int ends_with(const char *text, const char *suffix) FWHUB_NOEXCEPT;

/// The first occurrence of needle in haystack, ASCII case ignored, or null;
/// an empty needle gives haystack itself. Points into haystack.
FWHUB_EXTERN char *find_substring_nocase(const char *haystack, const char *needle) FWHUB_NOEXCEPT;

/// first followed by second, or null when memory is exhausted.
/// The caller releases it with free().
FWHUB_EXTERN char *join_strings(const char *first, const char *second) FWHUB_NOEXCEPT;

/// length random lower-case letters and digits, or null for length 0 or
/// SIZE_MAX or when memory is exhausted. The first character comes from rand()
/// as the caller left it; each one reseeds rand() from its own address, and
/// later rand() calls go on from the last. Not for secrets.
/// The caller releases it with free().
FWHUB_EXTERN char *random_string(size_t length) FWHUB_NOEXCEPT;

/// text with every non-overlapping occurrence of needle replaced, leftmost
/// first; a copy of text for a null or empty needle; null for a null text or
/// exhausted memory. A null replacement counts as "".
/// The caller releases it with free().
/// /* accept NULL pointer: text, needle, replacement */
FWHUB_EXTERN char *replace_all(const char *text, const char *needle,
                               const char *replacement) FWHUB_NOEXCEPT;

/* ---- Configuration lookup -------------------------------------------- */

/// The value of a "key = value" line, cut in place (spaces trimmed, ends at
/// CR or LF), or null when the line holds no "=". Points into line.
FWHUB_EXTERN char *config_line_value(char *line) FWHUB_NOEXCEPT;

/// The key of a "key = value" line, cut in place (spaces trimmed), or null
/// when the line holds no "=". Call config_line_value() first. Points into line.
FWHUB_EXTERN char *config_line_key(char *line) FWHUB_NOEXCEPT;

/// The value of key in the configuration file at path (key case ignored,
/// first match wins), or null. Prints its progress.
/// The caller releases it with free().
FWHUB_EXTERN char *get_config_value_from_file(const char *key, const char *path) FWHUB_NOEXCEPT;

/// "$HOME/.vnc/fwhub.vnc" when readable, else null (also when HOME is unset or
/// memory is exhausted); kept once found, searched again while not found.
/// Owned by the library; valid until free_cached_values().
FWHUB_EXTERN const char *get_user_config_path(void) FWHUB_NOEXCEPT;

/// "/etc/fwhub.cfg" when readable, else null; kept once found, searched again
/// while not found. Owned by the library; valid until free_cached_values().
FWHUB_EXTERN const char *get_system_config_path(void) FWHUB_NOEXCEPT;

/// The value of key from the per-user configuration file, or the system file
/// when there is no per-user file; null when not found. Prints its progress.
/// The caller releases it with free().
FWHUB_EXTERN char *get_config_value(const char *key) FWHUB_NOEXCEPT;

/// 1 when the configured SecurityTypes name Kerberos ("krb", any case), else 0.
/// Reads the configuration at every call and prints its progress.
FWHUB_EXTERN int is_ad_installation(void) FWHUB_NOEXCEPT;

/// ServerName, else Host, else KrbHostName from the configuration, or null.
/// Owned by the library; valid until the process ends.
FWHUB_EXTERN const char *get_server_name(void) FWHUB_NOEXCEPT;

/// KrbHostName, else ServerName, else Host from the configuration, or null.
/// Owned by the library; valid until free_cached_values().
FWHUB_EXTERN const char *get_krb_host_name(void) FWHUB_NOEXCEPT;

/* ---- Well-known locations -------------------------------------------- */

/// Writes the directory of the running executable, with its trailing "/",
/// into buffer and returns the length of the executable's path (at most
/// size - 1). 0 when the path could not be read, when it does not fit into
/// size - 1 bytes (a cut path names no directory; buffer then holds "") or
/// when size is 0 (buffer is not touched).
FWHUB_EXTERN size_t get_exe_dir(char *buffer, size_t size) FWHUB_NOEXCEPT;

/// The directory of the running executable, ending in "/". Fatal when it
/// cannot be read. Owned by the library; valid until the process ends.
FWHUB_EXTERN const char *get_start_path(void) FWHUB_NOEXCEPT;

/// FWHUB_INSTALLPATH, else PROGRAMFILES or PROGRAMFILES(X86) joined with
/// "\Fernwatch-Hub" when that is a directory, else a copy of the start path.
/// Computed at every call. With FWHUB_INSTALLPATH set the result is the
/// environment's own string: valid until that variable is changed or removed.
/// Any other result is owned by the library and stays valid until the process
/// ends, also after later calls.
FWHUB_EXTERN const char *get_install_path(void) FWHUB_NOEXCEPT;

/// The value of APPDATA, read on the first call; its "\vnc" subdirectory
/// (mode 0700, less the file-creation mask) is made then. Later calls give the
/// same pointer without reading the variable again.
/// Fatal when APPDATA is unset or the subdirectory cannot be made.
/// The environment's own string: valid until APPDATA is changed or removed.
FWHUB_EXTERN const char *get_appdata_path(void) FWHUB_NOEXCEPT;

/// "/tmp/fwhubtemp/", made (mode 0700, less the file-creation mask) or
/// accepted when it is the user's own directory and not a link; fatal
/// otherwise.
/// Owned by the library; valid until free_cached_values().
FWHUB_EXTERN const char *get_temp_dir(void) FWHUB_NOEXCEPT;

/// The user's login name; fatal when the system gives none.
/// Owned by the library; valid until free_cached_values().
FWHUB_EXTERN const char *get_os_username(void) FWHUB_NOEXCEPT;

/* ---- Whitelist discovery --------------------------------------------- */

/// The whitelist file of the start directory, or null. Searches at every call
/// and prints its progress. Owned by the library; valid until the next call of
/// this function, is_in_any_url_whitelist(),
/// is_in_any_url_whitelist_no_viewer_dir() or free_cached_values().
FWHUB_EXTERN const char *find_startpath_whitelist(void) FWHUB_NOEXCEPT;

/// The whitelist file of the viewer configuration directory, or null.
/// Searches at every call and prints its progress; a null directory gives null
/// and prints nothing. Owned by the library; valid until the next call of this
/// function, is_in_any_url_whitelist() with a directory, or
/// free_cached_values(). /* accept NULL pointer: directory */
FWHUB_EXTERN const char *find_viewer_config_whitelist(const char *directory) FWHUB_NOEXCEPT;

/// The whitelist file of the application-data vnc directory, or null.
/// Searches at every call and prints its progress; fatal where
/// get_appdata_path() is. Owned by the library; valid until the next call of
/// this function, is_in_any_url_whitelist(),
/// is_in_any_url_whitelist_no_viewer_dir() or free_cached_values().
FWHUB_EXTERN const char *find_appdata_whitelist(void) FWHUB_NOEXCEPT;

/// The whitelist file of the installation directory, or null. Searches at
/// every call and prints its progress. Owned by the library; valid until the
/// next call of this function, is_in_any_url_whitelist(),
/// is_in_any_url_whitelist_no_viewer_dir() or free_cached_values().
FWHUB_EXTERN const char *find_global_whitelist(void) FWHUB_NOEXCEPT;

/// 1 when url matches an entry of any whitelist file found in the viewer
/// configuration directory (when given), the installation directory, the
/// application-data directory or the start directory; every place is checked
/// and its progress printed. Searches through the find_*_whitelist()
/// functions, so it releases their earlier results (that of
/// find_viewer_config_whitelist() only when viewer_config_dir is given). A null
/// url is fatal, as is what is fatal in get_appdata_path().
/// /* accept NULL pointer: viewer_config_dir */
FWHUB_EXTERN int is_in_any_url_whitelist(const char *url,
                                         const char *viewer_config_dir) FWHUB_NOEXCEPT;

/// is_in_any_url_whitelist() without the viewer configuration directory.
FWHUB_EXTERN int is_in_any_url_whitelist_no_viewer_dir(const char *url) FWHUB_NOEXCEPT;

/* ---- Tool locator ---------------------------------------------------- */

/// directory and name joined with a backslash (name alone for an empty
/// directory) when that file can be opened for reading, else null; prints the
/// candidate and the verdict; a null directory or name gives null and prints
/// nothing. The caller releases it with free().
/// /* accept NULL pointer: directory, name */
FWHUB_EXTERN char *find_file_in_dir(const char *directory, const char *name) FWHUB_NOEXCEPT;

/// The path of SumatraPDF.exe, or null.
/// Owned by the library; valid until free_cached_values().
FWHUB_EXTERN const char *get_sumatrapdf_path(void) FWHUB_NOEXCEPT;

/// The path of WinSCP.exe, or null.
/// Owned by the library; valid until free_cached_values().
FWHUB_EXTERN const char *get_winscp_exe_path(void) FWHUB_NOEXCEPT;

/// The path of WinSCP.com, or null.
/// Owned by the library; valid until free_cached_values().
FWHUB_EXTERN const char *get_winscp_com_path(void) FWHUB_NOEXCEPT;

/// The same as get_winscp_com_path(), the same pointer.
/// Owned by the library; valid until free_cached_values().
FWHUB_EXTERN const char *get_winscp_path(void) FWHUB_NOEXCEPT;

/// The path of Linkdispenser.exe, or null.
/// Owned by the library; valid until free_cached_values().
FWHUB_EXTERN const char *get_linkdispenser_path(void) FWHUB_NOEXCEPT;

/// The path of vncviewer.exe, or null.
/// Owned by the library; valid until free_cached_values().
FWHUB_EXTERN const char *get_vncviewer_path(void) FWHUB_NOEXCEPT;

/// The path of putty.exe, or null.
/// Owned by the library; valid until free_cached_values().
FWHUB_EXTERN const char *get_putty_path(void) FWHUB_NOEXCEPT;

/* ---- PuTTY default session ------------------------------------------- */

/// APPDATA joined with "\FWHubPuttyData", made on the first call; fatal when it
/// cannot be made and where get_appdata_path() is.
/// Owned by the library; valid until free_cached_values().
FWHUB_EXTERN const char *get_putty_data_path(void) FWHUB_NOEXCEPT;

/// The default session's settings file below the PuTTY data directory's
/// "\sessions" directory, written once when missing and never touched when it
/// exists; fatal on any failure.
/// Owned by the library; valid until free_cached_values().
FWHUB_EXTERN const char *get_putty_default_settings_path(void) FWHUB_NOEXCEPT;

/// Writes line without its NUL to file; a short write is fatal.
FWHUB_EXTERN void write_config_line(FILE *file, const char *line) FWHUB_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* FWHUB_SUPPORT_H */
