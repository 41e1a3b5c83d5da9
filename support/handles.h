// Owners of the C resources the project holds: each releases what it holds
// when it goes, on every path out. Internal to the build; not installed.
#pragma once

#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <utility>

namespace fwhub {

struct FileCloser {
  void operator()(std::FILE *file) const noexcept { std::fclose(file); }
};
// A stream from fopen(). Where the result of fclose() counts (a written
// file), release() it and close it by hand.
using File = std::unique_ptr<std::FILE, FileCloser>;

struct PipeCloser {
  void operator()(std::FILE *pipe) const noexcept { pclose(pipe); }
};
// A stream from popen(); closing it waits for the command.
using Pipe = std::unique_ptr<std::FILE, PipeCloser>;

struct FreeDeleter {
  void operator()(void *p) const noexcept { std::free(p); }
};
// A malloc'd string, for results that cross the C interface with free().
using CString = std::unique_ptr<char, FreeDeleter>;

// A file descriptor that closes itself.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
  UniqueFd &operator=(UniqueFd &&other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd &) = delete;
  UniqueFd &operator=(const UniqueFd &) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// A posix_spawn setting object, destroyed with its owner.
template <typename T, int (*kInit)(T *), int (*kDestroy)(T *)>
class SpawnSetting {
 public:
  SpawnSetting() noexcept { kInit(&value_); }
  ~SpawnSetting() { kDestroy(&value_); }
  SpawnSetting(const SpawnSetting &) = delete;
  SpawnSetting &operator=(const SpawnSetting &) = delete;
  T *get() noexcept { return &value_; }

 private:
  T value_;
};
using SpawnAttributes =
    SpawnSetting<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;
using SpawnFileActions = SpawnSetting<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                      posix_spawn_file_actions_destroy>;

// The parts one after another in a fresh malloc'd string, or null when
// memory is exhausted. Only malloc allocates, so nothing is thrown: safe
// behind the C interface.
inline CString join(std::initializer_list<std::string_view> parts) noexcept {
  std::size_t size = 1;  // the NUL
  for (const std::string_view part : parts)
    if (__builtin_add_overflow(size, part.size(), &size)) return nullptr;
  CString joined(static_cast<char *>(std::malloc(size)));
  if (!joined) return nullptr;
  char *end = joined.get();
  for (const std::string_view part : parts) {
    if (part.empty()) continue;  // an empty view may have no data to copy from
    std::memcpy(end, part.data(), part.size());
    end += part.size();
  }
  *end = '\0';
  return joined;
}

}  // namespace fwhub
