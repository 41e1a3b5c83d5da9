// Whether a whitelist file may decide anything: a list that another user
// could have written or replaced takes no part. Internal to the build; not
// installed.
#pragma once

#include <string>
#include <string_view>

#include "handles.h"

namespace fwhub {

// Who may own a list and the folders above it.
enum class ListOwners {
  kRoot,        // the common list and its folder
  kUserOrRoot,  // the user's own list below the home folder
};

// The outcome of opening a list: the open file when it takes part; otherwise
// why not, when it exists.
struct TrustedList {
  File file;            // open for reading when the list takes part
  std::string refusal;  // one line, why an existing list takes no part
  int error = 0;        // open_named_list(), without file or refusal: its errno
  // True when there is a list that takes part, or one that was refused.
  bool exists() const { return file != nullptr || !refusal.empty(); }
};

// Opens the list at `path` when it takes part: `path` lies below
// `top_folder` (an absolute folder, itself followed if it is a link), and
// that folder, each folder below it down to the list, and the list belong to
// `owners` and may not be written by group or others; no link stands below
// `top_folder`; and the list is a regular file. Every entry is opened once
// and checked on its descriptor (a FIFO or a device is never opened for
// reading), so the file handed back is the one checked. A missing list gives
// neither a file nor a refusal. No part of it needs /proc.
TrustedList open_trusted_list(std::string_view path, std::string_view top_folder,
                              ListOwners owners);

// Opens a list that an administrator names (to webrelay-whitelist), links
// followed: it must be a regular file, or /dev/null, which stands for an
// empty list (the list in force on a first deployment). Checked on its
// descriptor as open_trusted_list() checks, and never opened for reading
// when it is no such file; a list that cannot be opened gives its errno.
TrustedList open_named_list(std::string_view path);

}  // namespace fwhub
