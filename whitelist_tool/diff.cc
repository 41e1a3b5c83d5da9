/*
 * Reads addresses one per line, decides each against the old and the new indexed whitelist, and
 * prints only those whose verdict changes, as text or as tab-separated records. Both decisions go
 * to counts.lists, which keeps one message per failing list path. A read error on the input is
 * kept as errno once the loop ends.
 */
#include "diff.h"

#include <cerrno>

#include "explain.h"
#include "screen.h"

namespace webrelay::whitelist_tool {

DiffCounts diff_addresses(const ListIndex &old_list, const ListIndex &new_list, std::FILE *in,
                          std::FILE *out, Format format) {
  DiffCounts counts;
  const Screen show(out);
  std::string address;
  while (next_address(in, address)) {
    ++counts.read;
    const Decision before = old_list.decide(address);
    const Decision after = new_list.decide(address);
    counts.lists.note(before);
    counts.lists.note(after);
    // Only the verdicts are compared, so an address that stays local under another entry counts as
    // agreeing.
    if (before.verdict() == after.verdict()) continue;
    ++counts.differing;
    if (format == Format::kTsv)
      std::fprintf(out, "%s\t%s%s\t%s%s\n", tsv_field(before.url).c_str(), verdict_word(before),
                   tsv_deciding(before).c_str(), verdict_word(after), tsv_deciding(after).c_str());
    else
      std::fprintf(out, "%s: %s (%s) -> %s (%s)\n", show(before.url).c_str(), verdict_word(before),
                   show(deciding_text(before)).c_str(), verdict_word(after),
                   show(deciding_text(after)).c_str());
  }
  if (std::ferror(in)) counts.input_error = errno;
  return counts;
}

}  // namespace webrelay::whitelist_tool
