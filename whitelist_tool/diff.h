// "diff": the addresses on which two whitelists disagree.
#pragma once

#include <cstdio>
#include <string>

namespace webrelay::whitelist_tool {

// Decides each address of in (one a line) against the whitelist at old_path
// alone and against the one at new_path alone, and prints each address whose
// verdict differs, with both deciding entries:
//   ADDRESS: VERDICT (DECIDING) -> VERDICT (DECIDING)
// where DECIDING is FILE:LINE: ENTRY or "no entry". Returns how many differ.
int diff_addresses(const std::string &old_path, const std::string &new_path, std::FILE *in,
                   std::FILE *out);

}  // namespace webrelay::whitelist_tool
