// "diff": the addresses on which two whitelists disagree.
#pragma once

#include <cstdio>
#include <string>

#include "explain.h"
#include "index.h"
#include "stats.h"

namespace webrelay::whitelist_tool {

struct DiffCounts {
  long read = 0;        // addresses read
  long differing = 0;   // of them, sent another way by the new list
  int input_error = 0;  // errno of a read error of the addresses, else 0
  ListProblems lists;   // the reading stops at a list that cannot be read
};

// Decides each address of in (one a line) against the whitelist old_list
// alone and against new_list alone (each read once, as indexed), and prints each address whose
// verdict differs, with both deciding entries. As text:
//   ADDRESS: VERDICT (DECIDING) -> VERDICT (DECIDING)
// where DECIDING is FILE:LINE: ENTRY or "no entry"; as records, the fields
// address, old verdict, old file, old line, old entry, new verdict, new
// file, new line, new entry, tab-separated (file, line and entry empty where
// no entry decides).
DiffCounts diff_addresses(const ListIndex &old_list, const ListIndex &new_list, std::FILE *in,
                          std::FILE *out, Format format = Format::kText);

}  // namespace webrelay::whitelist_tool
