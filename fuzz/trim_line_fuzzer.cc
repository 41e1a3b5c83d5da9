// trim_line against the reference trim: the result points into the line and
// holds exactly the trimmed text.
#include <cstring>

#include "fuzz_util.h"
#include "reference.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string original = fuzz::c_string(fuzz::as_text(data, size));
  // Exactly the line and its terminator, so that AddressSanitizer sees any
  // step outside it.
  char *line = static_cast<char *>(std::malloc(original.size() + 1));
  std::memcpy(line, original.c_str(), original.size() + 1);

  const char *result = trim_line(line);
  if (result < line || result > line + original.size())
    fuzz::fail("the result points outside the line", original, {});
  const std::string expected = reference::trim(original);
  if (expected != result) fuzz::fail("trimmed differently from the reference", original, result);
  std::free(line);
  return 0;
}
