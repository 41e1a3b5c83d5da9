// url_pattern_match against the reference matcher. Input: the entry, a line
// feed, the URL; both as the matcher receives them (already normalised).
#include <cstring>

#include "fuzz_util.h"
#include "reference.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto [entry, url] = fuzz::split_first_line(fuzz::as_text(data, size));
  std::string pattern = fuzz::c_string(entry);
  const std::string text = fuzz::c_string(url);
  const std::string before = pattern;

  const int answer = url_pattern_match(pattern.data(), text.c_str());
  if (answer != 0 && answer != 1) fuzz::fail("the answer is neither 0 nor 1", before, text);
  if (pattern != before) fuzz::fail("the pattern was changed", before, pattern);
  if ((answer == 1) != reference::match(before, text))
    fuzz::fail(answer == 1 ? "matched, the reference does not" : "no match, the reference matches",
               before, text);
  return 0;
}
