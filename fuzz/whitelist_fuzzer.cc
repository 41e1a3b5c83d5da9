// check_whitelist_stream on a whole file against the reference reader.
// Input: the URL, a line feed, then the file's bytes (NULs, CRs and long
// lines included).
#include "fuzz_util.h"
#include "reference.h"
#include "support.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto [url, content] = fuzz::split_first_line(fuzz::as_text(data, size));
  const std::string normalized = reference::normalize_url(fuzz::c_string(url));

  // fmemopen wants a buffer even for an empty file.
  static char empty[1];
  std::string bytes(content);
  FILE *file = fmemopen(bytes.empty() ? empty : bytes.data(), bytes.size(), "r");
  if (file == nullptr) std::abort();
  const int answer = check_whitelist_stream(normalized.c_str(), file);
  const long position = std::ftell(file);
  std::fclose(file);

  std::size_t consumed = 0;
  const bool expected = reference::read_whitelist(normalized, content, &consumed);
  if (answer != 0 && answer != 1) fuzz::fail("the answer is neither 0 nor 1", normalized, content);
  if ((answer == 1) != expected)
    fuzz::fail(answer == 1 ? "listed, the reference says no" : "not listed, the reference says yes",
               normalized, content);
  // The reading stops right behind the entry that matched.
  if (expected && position != static_cast<long>(consumed))
    fuzz::fail("the reading went on behind the matching entry", normalized, content);
  return 0;
}
