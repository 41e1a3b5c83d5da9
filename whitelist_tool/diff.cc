#include "diff.h"

#include "explain.h"

namespace webrelay::whitelist_tool {

int diff_addresses(const std::string &old_path, const std::string &new_path, std::FILE *in,
                   std::FILE *out) {
  int differences = 0;
  std::string address;
  while (next_address(in, address)) {
    const Decision before = explain_with(address, old_path);
    const Decision after = explain_with(address, new_path);
    if (before.local() == after.local()) continue;
    ++differences;
    std::fprintf(out, "%s: %s (%s) -> %s (%s)\n", before.url.c_str(), verdict_word(before),
                 deciding_text(before).c_str(), verdict_word(after), deciding_text(after).c_str());
  }
  return differences;
}

}  // namespace webrelay::whitelist_tool
