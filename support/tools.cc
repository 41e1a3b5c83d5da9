// The tool locator: finds the programs the client tools start next to the
// running program, in the installation directory or, as a last resort, in the
// working directory, and keeps the first path found.
#include <cstdio>
#include <span>
#include <string_view>

#include "internal.h"
#include "support.h"

namespace {

using Names = std::span<const char *const>;

// Names with a subdirectory carry their own leading backslash, as the client
// tools' Windows layout has them.
constexpr const char *kSumatraPdfNames[] = {"SumatraPDF.exe", "\\Scripte\\SumatraPDF.exe"};
// SumatraPDF alone prefers its subdirectory when nothing else was found.
constexpr const char *kSumatraPdfLastResorts[] = {"\\Scripte\\SumatraPDF.exe", "SumatraPDF.exe"};
constexpr const char *kWinScpExeNames[] = {"WinSCP.exe", "\\Spool\\WinSCP.exe"};
constexpr const char *kWinScpComNames[] = {"WinSCP.com", "\\Spool\\WinSCP.com"};
constexpr const char *kLinkdispenserNames[] = {"Linkdispenser.exe"};
constexpr const char *kVncViewerNames[] = {"vncviewer.exe"};
constexpr const char *kPuttyNames[] = {"putty.exe", "\\putty.exe"};

// Tries every name in the start directory, then every name in the
// installation directory, then the last resorts as they stand. A found path
// stays in slot; a failure leaves it empty so that the next call searches
// again.
const char *locate(char *&slot, Names names, Names last_resorts) {
  if (slot != nullptr) return slot;
  for (const char *name : names) {
    slot = fwhub::find_file_in_dir(fwhub::get_start_path(), name);
    if (slot != nullptr) return slot;
  }
  for (const char *name : names) {
    // Asked afresh for each candidate: the installation directory is never
    // cached.
    slot = fwhub::find_file_in_dir(fwhub::get_install_path(), name);
    if (slot != nullptr) return slot;
  }
  for (const char *name : last_resorts) {
    if (fwhub::file_exists(name)) {
      slot = fwhub::dup_string(name);  // null when memory is exhausted
      return slot;
    }
  }
  return nullptr;
}

const char *locate(char *&slot, Names names) { return locate(slot, names, names); }

}  // namespace

namespace fwhub {

char *find_file_in_dir(const char *directory, const char *name) noexcept {
  if (directory == nullptr || name == nullptr) return nullptr;
  // The separator is added as it stands, never merged with one that the
  // directory or the name already has.
  const std::string_view separator = *directory != '\0' ? "\\" : "";
  fwhub::CString candidate = fwhub::join({directory, separator, name});
  // Without memory there is no candidate to announce or test.
  if (!candidate) return nullptr;
  std::printf("Looking for file <%s> -- ", candidate.get());
  if (file_exists(candidate.get())) {
    std::puts("THERE IT IS!");
    return candidate.release();
  }
  std::puts("it is not there!");
  return nullptr;
}

const char *get_sumatrapdf_path(void) noexcept {
  return locate(fwhub::slot::sumatrapdf_path, kSumatraPdfNames, kSumatraPdfLastResorts);
}

const char *get_winscp_exe_path(void) noexcept {
  return locate(fwhub::slot::winscp_exe_path, kWinScpExeNames);
}

const char *get_winscp_com_path(void) noexcept {
  return locate(fwhub::slot::winscp_com_path, kWinScpComNames);
}

const char *get_winscp_path(void) noexcept { return get_winscp_com_path(); }

const char *get_linkdispenser_path(void) noexcept {
  return locate(fwhub::slot::linkdispenser_path, kLinkdispenserNames);
}

const char *get_vncviewer_path(void) noexcept {
  return locate(fwhub::slot::vncviewer_path, kVncViewerNames);
}

const char *get_putty_path(void) noexcept { return locate(fwhub::slot::putty_path, kPuttyNames); }

}  // namespace fwhub
