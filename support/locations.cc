// The well-known places of the client tools: start, installation,
// application-data and temporary directories, and the login name.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "internal.h"
#include "support.h"

namespace {

namespace slot = fwhub::slot;

// The executable's path is read into a buffer of this size.
constexpr std::size_t kExePathBuffer = 8192;

// The library's own directories: the owner needs search permission to use
// them at all. The file-creation mask still applies.
constexpr mode_t kDirectoryMode = 0700;

constexpr char kTempDir[] = "/tmp/fwhubtemp/";
// The same entry without its trailing slash: lstat on a name ending in "/"
// would follow a link of that name.
constexpr char kTempDirEntry[] = "/tmp/fwhubtemp";

// Every installation directory that get_install_path() built or copied.
// Callers may hold any of them until the process ends, so none is released;
// the list keeps them reachable. It is never destroyed either, so the strings
// outlive static destructors and atexit handlers that may still use them.
std::vector<fwhub::CString> &kept_install_paths() {
  static auto *const kept = new std::vector<fwhub::CString>;
  return *kept;
}

// Stores path as the installation directory and keeps it for good. Gives
// null when memory is exhausted (path is then released).
const char *keep_install_path(char *path) {
  fwhub::CString owned(path);
  if (!owned) return nullptr;
  try {
    kept_install_paths().push_back(std::move(owned));
  } catch (...) {
    return nullptr;
  }
  slot::install_path = path;
  return path;
}

// A programs directory with "\Fernwatch-Hub" when that names a directory
// (links followed), else null.
char *installation_below(const char *programs_dir) {
  if (programs_dir == nullptr) return nullptr;
  fwhub::CString candidate = fwhub::join({programs_dir, "\\Fernwatch-Hub"});
  struct stat status {};
  if (!candidate || stat(candidate.get(), &status) != 0 || !S_ISDIR(status.st_mode)) return nullptr;
  return candidate.release();
}

// Keeps a copy of found in slot and gives it. No found value, or no memory
// for the copy, ends the process with message.
const char *keep_or_fail(char *&slot, const char *found, const wchar_t *message) {
  fwhub::fatal_if(found == nullptr, message);
  slot = fwhub::dup_string(found);
  fwhub::fatal_if(slot == nullptr, message);
  return slot;
}

}  // namespace

namespace fwhub {

size_t get_exe_dir(char *buffer, size_t size) noexcept {
  if (size == 0) return 0;
  char link[32];
  std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(getpid()));
  const ssize_t read = readlink(link, buffer, size);
  // A path that fills the buffer may have been cut, and the directory of a
  // cut path is no directory of ours: only a path with room for its NUL counts.
  if (read <= 0 || static_cast<std::size_t>(read) >= size) {
    buffer[0] = '\0';
    return 0;
  }
  const auto count = static_cast<std::size_t>(read);
  buffer[count] = '\0';
  if (char *last_slash = std::strrchr(buffer, '/')) last_slash[1] = '\0';
  return count;
}

const char *get_start_path(void) noexcept {
  if (slot::start_path != nullptr) return slot::start_path;
  char buffer[kExePathBuffer];
  const std::size_t count = get_exe_dir(buffer, sizeof buffer);
  return keep_or_fail(slot::start_path, count != 0 ? buffer : nullptr,
                      L"get_start_path(): Fehler beim Suchen des Startverzeichnisses.");
}

const char *get_install_path(void) noexcept {
  if (const char *configured = std::getenv("FWHUB_INSTALLPATH")) {
    slot::install_path = configured;
    return configured;
  }
  for (const char *variable : {"PROGRAMFILES", "PROGRAMFILES(X86)"}) {
    char *found = installation_below(std::getenv(variable));
    if (found == nullptr) continue;
    const char *kept = keep_install_path(found);
    if (kept == nullptr) break;  // out of memory: fall back to the start path
    std::printf("I could not find FWHUB_INSTALLPATH and made my own path: %s\n", kept);
    return kept;
  }
  const char *start = get_start_path();
  const char *copy = keep_install_path(fwhub::dup_string(start));
  // Without memory for a copy the start directory itself serves: it lives as
  // long as the process, as the installation directory must.
  if (copy == nullptr) {
    slot::install_path = start;
    return start;
  }
  return copy;
}

const char *get_appdata_path(void) noexcept {
  if (slot::appdata_path != nullptr) return slot::appdata_path;
  const char *appdata = std::getenv("APPDATA");
  fatal_if(appdata == nullptr, L"Die Systemvariable APPDATA wurde nicht gefunden.");
  slot::appdata_path = appdata;
  const fwhub::CString vnc_dir = fwhub::join({appdata, "\\vnc"});
  // An existing entry of any kind under that name is accepted.
  fatal_if(!vnc_dir || (mkdir(vnc_dir.get(), kDirectoryMode) != 0 && errno != EEXIST),
           L"Die Erstellung des vnc-Unterverzeichnisses in %APPDATA% ist fehlgeschlagen.");
  return appdata;
}

const char *get_temp_dir(void) noexcept {
  if (slot::temp_dir != nullptr) return slot::temp_dir;
  bool usable = mkdir(kTempDir, kDirectoryMode) == 0;
  if (!usable && errno == EEXIST) {
    // Another user could have placed the name first: only our own real
    // directory will do, never a link to somewhere else.
    struct stat status {};
    if (lstat(kTempDirEntry, &status) == 0) {
      usable = S_ISDIR(status.st_mode) && status.st_uid == geteuid();
      if (!usable) errno = EEXIST;  // the failed call is the mkdir
    }
  }
  return keep_or_fail(slot::temp_dir, usable ? kTempDir : nullptr,
                      L"Die Erzeugung des tempor\u00e4ren Verzeichnisses ist fehlgeschlagen.");
}

const char *get_os_username(void) noexcept {
  if (slot::os_username != nullptr) return slot::os_username;
  return keep_or_fail(slot::os_username, getlogin(),
                      L"Ich konnte den Betriebssystem-Usernamen nicht feststellen.");
}

}  // namespace fwhub
