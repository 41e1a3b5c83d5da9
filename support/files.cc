// The file test under nearly every lookup of the library.
#include <fcntl.h>

#include "handles.h"
#include "internal.h"
#include "support.h"

namespace fwhub {

int file_exists(const char *path) noexcept {
  if (path == nullptr) return 0;
  // The same question as fopen(path, "r"), without a FILE buffer.
  const fwhub::UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
  return fd ? 1 : 0;
}

}  // namespace fwhub
