// The trust check of whitelist files, as sshd checks authorized_keys.
#include "list_trust.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace fwhub {
namespace {

// Errors that say that there is no list, rather than one that cannot be had.
bool is_missing(int error) { return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG; }

// Why the entry at `shown` (status read from its descriptor) may not take
// part; empty when it may.
std::string distrust(const struct stat &status, std::string_view shown, ListOwners owners) {
  const uid_t user = getuid();
  if (owners == ListOwners::kRoot && status.st_uid != 0)
    return std::string(shown) + " does not belong to root";
  if (status.st_uid != 0 && status.st_uid != user)
    return std::string(shown) + " belongs to another user";
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return std::string(shown) + " may be written by group or others";
  return {};
}

// "owner NAME, mode 0640" (the owner's number where it has no name).
std::string owner_and_mode(const struct stat &status) {
  std::string owner;
  struct passwd entry {};
  struct passwd *found = nullptr;
  char names[1024];
  if (getpwuid_r(status.st_uid, &entry, names, sizeof names, &found) == 0 && found != nullptr)
    owner = found->pw_name;
  else
    owner = "uid " + std::to_string(status.st_uid);
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
  return "owner " + owner + ", mode " + mode;
}

// The character device that reads as empty: the list in force on a first
// deployment, when there is none yet.
bool is_dev_null(const struct stat &status) {
  return S_ISCHR(status.st_mode) && status.st_rdev == makedev(1, 3);
}

TrustedList refused(std::string reason) {
  TrustedList list;
  list.refusal = std::move(reason);
  return list;
}

// The refusal for an entry that could not be opened, or nothing when it is
// missing.
TrustedList not_opened(int folder, const std::string &name, std::string_view shown, int error) {
  // A link, opened without following it, fails as ELOOP or, where a folder
  // is wanted, as ENOTDIR.
  struct stat status {};
  if (error == ELOOP ||
      (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)))
    return refused(std::string(shown) + " is a symbolic link");
  if (is_missing(error)) return {};
  return refused(std::string(shown) + " cannot be opened: " + std::strerror(error));
}

// The list opened for reading (read, non-blocking) after its entry was
// checked through `probed`: it must be the same file, and its descriptor is
// checked again. Every check of an opened list before it is read lies here.
TrustedList checked_for_reading(UniqueFd readable, const struct stat &probed,
                                std::string_view shown, bool dev_null_allowed) {
  struct stat status {};
  if (fstat(readable.get(), &status) != 0)
    return refused(std::string(shown) + " cannot be examined");
  if (status.st_dev != probed.st_dev || status.st_ino != probed.st_ino)
    return refused(std::string(shown) + " was replaced while it was opened");
  if (!S_ISREG(status.st_mode) && !(dev_null_allowed && is_dev_null(status)))
    return refused(std::string(shown) + " is not a regular file");
  TrustedList list;
  list.file.reset(fdopen(readable.get(), "r"));
  if (!list.file) return refused(std::string(shown) + " cannot be read: " + std::strerror(errno));
  readable.release();
  return list;
}

}  // namespace

TrustedList open_named_list(std::string_view path) {
  const std::string name(path);
  TrustedList list;
  // First as a path only, which has no effect on a FIFO or a device and
  // never waits: such a file is refused before it is opened for reading.
  const UniqueFd probe(open(name.c_str(), O_PATH | O_CLOEXEC));
  struct stat probed {};
  if (!probe || fstat(probe.get(), &probed) != 0) {
    list.error = errno;
    return list;
  }
  if (!S_ISREG(probed.st_mode) && !is_dev_null(probed))
    return refused(name + " is not a regular file");
  UniqueFd readable(open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!readable) {
    list.error = errno;
    return list;
  }
  return checked_for_reading(std::move(readable), probed, path, true);
}

TrustedList open_trusted_list(std::string_view path, std::string_view top_folder,
                              ListOwners owners) {
  if (!top_folder.starts_with('/') || !path.starts_with(top_folder)) return {};
  const std::string top(top_folder);
  // Folders are opened as paths only: passing through one needs no right to
  // read it (a home folder of mode 0711 holds a list as well as any).
  UniqueFd folder(open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder)
    return is_missing(errno) ? TrustedList{}
                             : refused(top + " cannot be opened: " + std::strerror(errno));
  struct stat status {};
  if (fstat(folder.get(), &status) != 0) return refused(top + " cannot be examined");
  if (std::string reason = distrust(status, top, owners); !reason.empty())
    return refused(std::move(reason));

  // Below the top folder, entry by entry, never through a link.
  std::string_view rest = path.substr(top_folder.size());
  std::size_t shown_end = top_folder.size();
  for (;;) {
    while (rest.starts_with('/')) rest.remove_prefix(1), ++shown_end;
    const std::size_t slash = rest.find('/');
    const std::string name(rest.substr(0, slash));
    shown_end += name.size();
    const std::string_view shown = path.substr(0, shown_end);
    if (name.empty() || name == "." || name == "..") return {};
    if (slash == std::string_view::npos) {
      // The list itself: opened as a path only, so that opening it has no
      // effect and never waits (a FIFO, a device), then checked.
      const UniqueFd entry(openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      if (!entry) return not_opened(folder.get(), name, shown, errno);
      if (fstat(entry.get(), &status) != 0)
        return refused(std::string(shown) + " cannot be examined");
      if (S_ISLNK(status.st_mode)) return refused(std::string(shown) + " is a symbolic link");
      if (!S_ISREG(status.st_mode)) return refused(std::string(shown) + " is not a regular file");
      if (std::string reason = distrust(status, shown, owners); !reason.empty())
        return refused(std::move(reason));
      // Now for reading, in the folder checked, never through a link and
      // never waiting; checked again on the descriptor that is then read.
      UniqueFd readable(openat(folder.get(), name.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      if (!readable) {
        const int error = errno;
        // The owner and the mode tell the administrator what to mend.
        return refused(std::string(shown) + " cannot be read: " + std::strerror(error) + " (" +
                       owner_and_mode(status) + ")");
      }
      return checked_for_reading(std::move(readable), status, shown, false);
    }
    UniqueFd next(
        openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return not_opened(folder.get(), name, shown, errno);
    if (fstat(next.get(), &status) != 0) return refused(std::string(shown) + " cannot be examined");
    if (std::string reason = distrust(status, shown, owners); !reason.empty())
      return refused(std::move(reason));
    folder = std::move(next);
    rest.remove_prefix(slash + 1);
    ++shown_end;
  }
}

}  // namespace fwhub
