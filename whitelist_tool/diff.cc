#include "diff.h"

#include "explain.h"

namespace webrelay::whitelist_tool {

DiffCounts diff_addresses(const ListIndex &old_list, const ListIndex &new_list, std::FILE *in,
                          std::FILE *out, Format format) {
  DiffCounts counts;
  std::string address;
  while (next_address(in, address)) {
    ++counts.read;
    const Decision before = old_list.decide(address);
    const Decision after = new_list.decide(address);
    if (before.verdict() == after.verdict()) continue;
    ++counts.differing;
    if (format == Format::kTsv)
      std::fprintf(out, "%s\t%s%s\t%s%s\n", tsv_field(before.url).c_str(), verdict_word(before),
                   tsv_deciding(before).c_str(), verdict_word(after), tsv_deciding(after).c_str());
    else
      std::fprintf(out, "%s: %s (%s) -> %s (%s)\n", before.url.c_str(), verdict_word(before),
                   deciding_text(before).c_str(), verdict_word(after),
                   deciding_text(after).c_str());
  }
  return counts;
}

}  // namespace webrelay::whitelist_tool
