// The whitelist files of the viewer's configuration directory, the
// installation, application-data and start directories, and the check of one
// address against all of them.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "internal.h"
#include "support.h"

namespace {

namespace slot = fwhub::slot;

// Tried in this order in every place.
constexpr const char *kFileNames[] = {"url whitelist.txt", "url_whitelist.txt"};

struct Place {
  char **slot;
  // Put between the directory and the file name. The product names its files
  // with backslashes on every platform; on Linux the backslash is part of the
  // entry's name.
  std::string_view infix;
  const char *first_missing;   // printf format, the candidate its argument
  const char *second_missing;  // the same for the second candidate
};

constexpr Place kStartPathPlace{
    &slot::startpath_whitelist_path, "\\",
    "This startpath whitelist file does not exist: %s -- I try another one.\n",
    "This startpath whitelist does ALSO NOT exist: %s\n"};
constexpr Place kViewerConfigPlace{
    &slot::viewer_config_whitelist_path, "\\",
    "This viewer config dir whitelist file does not exist: %s -- I try another one.\n",
    "This viewer config dir whitelist does ALSO NOT exist: %s\n"};
constexpr Place kAppdataPlace{&slot::appdata_whitelist_path, "\\vnc\\",
                              "This whitelist file does not exist: %s -- I try another one.\n",
                              "This whitelist does ALSO NOT exist: %s\n"};
constexpr Place kGlobalPlace{
    &slot::global_whitelist_path, "\\",
    "This global whitelist file does not exist: %s -- I try another one.\n",
    "This global whitelist does ALSO NOT exist: %s\n"};

// Empties the place's slot.
void forget(const Place &place) noexcept {
  std::free(*place.slot);
  *place.slot = nullptr;
}

// Searches one place. directory() is asked again for each candidate: the
// installation directory is computed afresh at every call and each candidate
// is built from the answer it was sized for.
template <typename DirectoryOf>
const char *find_in_place(const Place &place, DirectoryOf directory) {
  for (int i = 0; i < 2; ++i) {
    forget(place);
    *place.slot = fwhub::join({directory(), place.infix, kFileNames[i]}).release();
    if (*place.slot == nullptr) return nullptr;  // memory exhausted
    if (fwhub::file_exists(*place.slot)) return *place.slot;
    std::printf(i == 0 ? place.first_missing : place.second_missing, *place.slot);
  }
  forget(place);
  return nullptr;
}

}  // namespace

namespace fwhub {

const char *find_startpath_whitelist(void) noexcept {
  return find_in_place(kStartPathPlace, [] { return get_start_path(); });
}

const char *find_viewer_config_whitelist(const char *directory) noexcept {
  if (directory == nullptr) {
    forget(kViewerConfigPlace);
    return nullptr;
  }
  return find_in_place(kViewerConfigPlace, [directory] { return directory; });
}

const char *find_appdata_whitelist(void) noexcept {
  return find_in_place(kAppdataPlace, [] { return get_appdata_path(); });
}

const char *find_global_whitelist(void) noexcept {
  return find_in_place(kGlobalPlace, [] { return get_install_path(); });
}

int is_in_any_url_whitelist(const char *url, const char *viewer_config_dir) noexcept {
  // Every place is searched, reported and read even after a match; each path
  // is used before the next lookup could release it.
  int listed = 0;
  if (viewer_config_dir != nullptr)
    listed |= is_in_url_whitelist(url, find_viewer_config_whitelist(viewer_config_dir));
  listed |= is_in_url_whitelist(url, find_global_whitelist());
  listed |= is_in_url_whitelist(url, find_appdata_whitelist());
  listed |= is_in_url_whitelist(url, find_startpath_whitelist());
  return listed;
}

int is_in_any_url_whitelist_no_viewer_dir(const char *url) noexcept {
  return is_in_any_url_whitelist(url, nullptr);
}

}  // namespace fwhub
