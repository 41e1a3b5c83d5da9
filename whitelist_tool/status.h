// "status": whether each list that webrelay consults for the user who runs
// the tool takes part, and why not.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "decision.h"
#include "lint.h"

namespace webrelay::whitelist_tool {

struct ListState {
  fwhub::whitelist::ListRole role = fwhub::whitelist::ListRole::kOnly;
  std::optional<std::string> path;  // none where HOME gives no list
  bool takes_part = false;
  bool exists = false;                     // takes part, or exists and is refused
  std::string reason;                      // why it takes no part, one line
  LintResult lint;                         // of a list that takes part: its entries and findings
  std::vector<WrittenEntry> entries = {};  // of a list that takes part
};

// How list stands: opened exactly as the library opens it for a decision
// (through open_trusted_list with the list's trust, so that the two cannot
// disagree), and the file so opened read by lint.
ListState list_state(const fwhub::whitelist::List &list);

// Prints one line per list, in the order given:
//   ROLE: PATH (takes part; N entries; lint: N errors, N warnings)
//   ROLE: PATH (takes no part: REASON)
// and then, when the common and the individual list both take part, each
// entry of the individual list that the common list always decides first:
//   Individual whitelist: PATH:LINE: 'ENTRY' can never decide: ...
// Returns 0 when every list that exists takes part (and reads to its end),
// else 1.
int print_status(const std::vector<ListState> &states, std::FILE *out);

}  // namespace webrelay::whitelist_tool
