// PuTTY's data and sessions directories below the application-data directory
// and the default session the client tools start PuTTY with.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "internal.h"
#include "support.h"

namespace {

constexpr std::string_view kDataDirName = "\\FWHubPuttyData";
constexpr std::string_view kSessionsDirName = "\\sessions";
// The session's name with its blank written as PuTTY stores it.
constexpr std::string_view kDefaultSessionName = "\\Default%20Settings";

// The owner needs search permission on the data directory to make the
// sessions directory inside it and the file inside that.
constexpr mode_t kDirectoryMode = 0700;

constexpr wchar_t kDataDirFailed[] =
    L"Die Erstellung der Putty-Konfigurationsdatei in %APPDATA% ist fehlgeschlagen.";
constexpr wchar_t kSessionsDirFailed[] =
    L"Das Erstellen des Verzeichnisses f\u00fcr die Putty-Konfiguration in %APPDATA% ist "
    L"fehlgeschlagen.";
constexpr wchar_t kFileFailed[] =
    L"Ich konnte die Putty-Konfigurationsdatei in %APPDATA% nicht erzeugen.";
constexpr wchar_t kWriteFailed[] = L"Ich konnte in eine Konfigurationsdatei nicht schreiben.";

// One line per setting: name, backslash, value, backslash, line feed; blanks
// are written as "%20".
struct Setting {
  std::string_view name;
  std::string_view value;
};

constexpr Setting kDefaultSession[] = {
    {"WinTitle", "FW-Hub%20Admin-Login"},
    {"ScrollBar", "0"},
    {"GssapiFwd", "1"},
    {"FontHeight", "12"},
    {"FontCharSet", "0"},
    {"FontIsBold", "0"},
    {"Font", "Courier%20New"},
    {"TermHeight", "40"},
    {"TermWidth", "140"},
    {"AgentFwd", "1"},
    {"AuthGSSAPI", "1"},
    {"AuthKI", "1"},
    {"LineCodePage", "UTF-8"},
    {"TerminalType", "linux"},
};

// Room for the longest line: name, value, two backslashes, line feed, NUL.
constexpr std::size_t kLineBuffer = [] {
  std::size_t longest = 0;
  for (const Setting &setting : kDefaultSession)
    longest = std::max(longest, setting.name.size() + setting.value.size());
  return longest + 4;
}();

// A directory that exists already is accepted as it is.
void make_directory(const char *path, const wchar_t *message) {
  fwhub::fatal_if(mkdir(path, kDirectoryMode) != 0 && errno != EEXIST, message);
}

void write_default_session(const char *path) {
  fwhub::File file(std::fopen(path, "wb"));
  fwhub::fatal_if(file == nullptr, kFileFailed);
  for (const auto &[name, value] : kDefaultSession) {
    char line[kLineBuffer];
    std::snprintf(line, sizeof line, "%.*s\\%.*s\\\n", static_cast<int>(name.size()), name.data(),
                  static_cast<int>(value.size()), value.data());
    fwhub::write_config_line(file.get(), line);
  }
  // The lines are still in the stream's buffer: a full disk shows only here.
  // A cut file would be kept for good, so it goes before the process ends.
  if (std::fclose(file.release()) != 0) {
    const int saved_errno = errno;
    unlink(path);
    errno = saved_errno;
    fwhub::fatal_if(1, kWriteFailed);
  }
}

}  // namespace

namespace fwhub {

const char *get_putty_data_path(void) noexcept {
  char *&slot = fwhub::slot::putty_data_path;
  if (slot != nullptr) return slot;
  slot = fwhub::join({get_appdata_path(), kDataDirName}).release();
  fatal_if(slot == nullptr, kDataDirFailed);
  make_directory(slot, kDataDirFailed);
  return slot;
}

const char *get_putty_default_settings_path(void) noexcept {
  char *&slot = fwhub::slot::putty_default_settings_path;
  if (slot != nullptr) return slot;
  const fwhub::CString sessions_dir = fwhub::join({get_putty_data_path(), kSessionsDirName});
  fatal_if(!sessions_dir, kSessionsDirFailed);
  make_directory(sessions_dir.get(), kSessionsDirFailed);
  slot = fwhub::join({sessions_dir.get(), kDefaultSessionName}).release();
  fatal_if(slot == nullptr, kFileFailed);
  // An existing session, even an empty one, is the user's and stays as it is.
  if (!file_exists(slot)) write_default_session(slot);
  return slot;
}

void write_config_line(FILE *file, const char *line) noexcept {
  const std::size_t length = std::strlen(line);
  fatal_if(std::fwrite(line, 1, length, file) != length, kWriteFailed);
}

}  // namespace fwhub
