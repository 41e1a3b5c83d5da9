// The configuration file: "key = value" lines in the per-user file, else in
// the system file, and the settings read from it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "config_reader.h"
#include "internal.h"
#include "support.h"

namespace {

using fwhub::to_lower_ascii;

constexpr char kSystemConfigPath[] = "/etc/fwhub.cfg";

// ASCII case only: letters outside ASCII compare exactly, as in the C locale.
bool equal_nocase(const char *a, const char *b) noexcept {
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (to_lower_ascii(*a) != to_lower_ascii(*b)) return false;
  return *a == *b;
}

// The first key of keys that has a value in the configuration, or null.
char *first_config_value(std::initializer_list<const char *> keys) {
  for (const char *key : keys) {
    if (char *value = fwhub::get_config_value(key)) return value;
  }
  return nullptr;
}

}  // namespace

namespace fwhub::config {

const char *ValueReader::next() noexcept {
  while (std::fgets(buffer_, kLineBuffer, file_) != nullptr) {
    // The value first: cutting the key overwrites the '=' it looks for.
    const char *value = config_line_value(buffer_);
    if (value == nullptr || *value == '\0') continue;
    const char *line_key = config_line_key(buffer_);
    if (line_key == nullptr || *line_key == '\0') continue;
    if (equal_nocase(line_key, key_)) return value;
  }
  return nullptr;
}

CString find_value(std::FILE *file, const char *key) noexcept {
  ValueReader reader(file, key);
  while (const char *value = reader.next())
    if (CString copy{dup_string(value)}) return copy;
  return nullptr;
}

}  // namespace fwhub::config

namespace fwhub {

char *config_line_value(char *line) noexcept {
  char *equals = std::strchr(line, '=');
  if (equals == nullptr) return nullptr;
  char *value = equals + 1;
  while (*value == ' ') ++value;
  char *end = value;  // just behind the last non-space byte
  for (char *p = value; *p != '\0' && *p != '\n' && *p != '\r'; ++p)
    if (*p != ' ') end = p + 1;
  *end = '\0';
  return value;
}

char *config_line_key(char *line) noexcept {
  char *equals = std::strchr(line, '=');
  if (equals == nullptr) return nullptr;
  char *end = equals;
  while (end > line && end[-1] == ' ') --end;
  *end = '\0';
  while (line < end && *line == ' ') ++line;
  return line;
}

char *get_config_value_from_file(const char *key, const char *path) noexcept {
  const fwhub::File file(std::fopen(path, "re"));
  if (!file) {
    std::puts("Couldn't find key.");
    return nullptr;
  }
  std::printf("Looking for key '%s' in config file '%s'\n", key, path);
  fwhub::config::ValueReader reader(file.get(), key);
  while (const char *value = reader.next()) {
    std::printf("I found the key '%s': '%s'\n", key, value);
    // Without memory for the copy the search goes on with the next line.
    if (char *copy = fwhub::dup_string(value)) return copy;
  }
  std::puts("Couldn't find key.");
  return nullptr;
}

const char *get_system_config_path(void) noexcept {
  namespace slot = fwhub::slot;
  if (slot::system_config_path == nullptr && file_exists(kSystemConfigPath))
    slot::system_config_path = fwhub::dup_string(kSystemConfigPath);
  return slot::system_config_path;
}

const char *get_user_config_path(void) noexcept {
  namespace slot = fwhub::slot;
  if (slot::user_config_path != nullptr) return slot::user_config_path;
  const char *home = std::getenv("HOME");
  if (home == nullptr) return nullptr;
  fwhub::CString path = fwhub::join({home, "/.vnc/fwhub.vnc"});
  if (path && file_exists(path.get())) slot::user_config_path = path.release();
  return slot::user_config_path;
}

char *get_config_value(const char *key) noexcept {
  // Only one file is read: a per-user file hides the system file entirely.
  const char *path = get_user_config_path();
  if (path == nullptr) path = get_system_config_path();
  if (path == nullptr) {
    std::puts("I did not find the fwhub config file.");
    return nullptr;
  }
  return get_config_value_from_file(key, path);
}

int is_ad_installation(void) noexcept {
  std::puts("Checking if is it is an AD installation (SecurityTypes=*krb*)");
  const fwhub::CString types(get_config_value("SecurityTypes"));
  if (!types) return 0;
  const int ad = find_substring_nocase(types.get(), "krb") != nullptr ? 1 : 0;
  std::printf("AD=%d\n", ad);
  return ad;
}

const char *get_server_name(void) noexcept {
  namespace slot = fwhub::slot;
  if (slot::server_name == nullptr)
    slot::server_name = first_config_value({"ServerName", "Host", "KrbHostName"});
  return slot::server_name;
}

const char *get_krb_host_name(void) noexcept {
  namespace slot = fwhub::slot;
  if (slot::krb_host_name == nullptr)
    slot::krb_host_name = first_config_value({"KrbHostName", "ServerName", "Host"});
  return slot::krb_host_name;
}

}  // namespace fwhub
