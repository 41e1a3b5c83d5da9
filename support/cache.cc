// The process-wide cache of lookup results and its release.
#include <cstdlib>

#include "internal.h"
#include "support.h"

namespace fwhub {
namespace slot {
// A null slot means the value has not been found yet: the lookups shown fill their slot on first
// success and, while it stays null, search again on each call.
char *sumatrapdf_path = nullptr;
char *temp_dir = nullptr;
char *winscp_exe_path = nullptr;
char *winscp_com_path = nullptr;
char *krb_host_name = nullptr;
char *putty_path = nullptr;
char *os_username = nullptr;
char *putty_default_settings_path = nullptr;
char *putty_data_path = nullptr;
char *system_config_path = nullptr;
char *user_config_path = nullptr;
char *global_whitelist_path = nullptr;
char *appdata_whitelist_path = nullptr;
char *startpath_whitelist_path = nullptr;
char *viewer_config_whitelist_path = nullptr;
char *linkdispenser_path = nullptr;
char *vncviewer_path = nullptr;

// These four are not listed in kReleasedSlots, so free_cached_values leaves them as they are; the
// two const ones could not be listed there, since the list holds char pointers.
char *start_path = nullptr;
char *server_name = nullptr;
const char *install_path = nullptr;
const char *appdata_path = nullptr;
}  // namespace slot

namespace {
// The release order is part of the library's contract.
char **const kReleasedSlots[] = {
    &slot::sumatrapdf_path,
    &slot::temp_dir,
    &slot::winscp_exe_path,
    &slot::winscp_com_path,
    &slot::krb_host_name,
    &slot::putty_path,
    &slot::os_username,
    &slot::putty_default_settings_path,
    &slot::putty_data_path,
    &slot::system_config_path,
    &slot::user_config_path,
    &slot::global_whitelist_path,
    &slot::appdata_whitelist_path,
    &slot::startpath_whitelist_path,
    &slot::viewer_config_whitelist_path,
    &slot::linkdispenser_path,
    &slot::vncviewer_path,
};
}  // namespace

void free_cached_values() noexcept {
  // Goes through the slots in the array's order; std::free accepts null, so a slot that was never
  // filled is passed over without harm.
  for (char **slot : kReleasedSlots) {
    std::free(*slot);
    *slot = nullptr;
  }
}

}  // namespace fwhub
