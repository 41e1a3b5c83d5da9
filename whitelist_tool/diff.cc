#include "diff.h"

#include "explain.h"

namespace webrelay::whitelist_tool {
namespace {

const char *verdict(const Explanation &e) {
  return e.refused ? "refused" : e.local() ? "local" : "remote";
}

}  // namespace

int diff_addresses(const std::string &old_path, const std::string &new_path, std::FILE *in,
                   std::FILE *out) {
  int differences = 0;
  std::string address;
  while (next_address(in, address)) {
    const Explanation before = explain_with(address, old_path);
    const Explanation after = explain_with(address, new_path);
    if (before.local() == after.local()) continue;
    ++differences;
    std::fprintf(out, "%s: %s (%s) -> %s (%s)\n", before.url.c_str(), verdict(before),
                 deciding_text(before).c_str(), verdict(after), deciding_text(after).c_str());
  }
  return differences;
}

}  // namespace webrelay::whitelist_tool
