// url_pattern_match against the reference matcher. Input: the entry, a line
// feed, the URL; both as the matcher receives them (already normalised).
// When they match, what each run of '*' took is checked too: in order along
// the URL, no '@' of the authority but by the entry's first run, and nothing
// else that a '*' in the host does not take.
#include <cstring>
#include <vector>

#include "fuzz_util.h"
#include "reference.h"
#include "support.h"
#include "whitelist_reader.h"

namespace {

void check_takes(const std::string &pattern, const std::string &text) {
  std::vector<fwhub::whitelist::StarTake> takes;
  if (!fwhub::whitelist::match(pattern, text, &takes))
    fuzz::fail("matched, but not when asked what the stars took", pattern, text);
  const reference::Address address(text);
  const std::size_t host_end = pattern.find('/');
  const char *behind_last = text.data();
  for (const fwhub::whitelist::StarTake &take : takes) {
    if (take.taken.data() < behind_last) fuzz::fail("the stars' takes go backwards", pattern, text);
    behind_last = take.taken.data() + take.taken.size();
    const std::size_t run = static_cast<std::size_t>(take.stars.data() - pattern.data());
    const std::size_t from = static_cast<std::size_t>(take.taken.data() - text.data());
    const bool ends_entry = run + take.stars.size() == pattern.size();
    // Only the entry's first run may take an '@' of the authority: behind a
    // listed part an '@' would move the host.
    for (std::size_t i = from; i < from + take.taken.size() && i < address.authority.size(); ++i)
      if (text[i] == '@' && run > 0)
        fuzz::fail("a '*' behind the start of the entry took an '@' of the authority", pattern,
                   text);
    if (run >= host_end || ends_entry) continue;
    if (take.taken.find_first_of("/\\?#") != std::string_view::npos)
      fuzz::fail("a '*' in the host took a path, query or fragment", pattern, text);
    // A ':' only inside the user information, and only by the first run.
    for (std::size_t i = from; i < from + take.taken.size(); ++i)
      if (text[i] == ':' && (run > 0 || i >= address.user_end))
        fuzz::fail("a '*' in the host took a port", pattern, text);
  }
}

}  // namespace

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
  if (answer == 1) check_takes(before, text);
  return 0;
}
