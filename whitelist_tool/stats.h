// "explain --stats": how many of the addresses each entry of a whitelist
// decided, counted from the library's decisions.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "decision.h"

namespace webrelay::whitelist_tool {

// An entry of a whitelist, where the reader finds it.
struct ListedEntry {
  int line = 0;         // 1-based
  int piece = 0;        // 0 for the first piece of its line
  std::string written;  // as the file has it, trimmed
};

// The entries of the whitelist at path, in the order of the file, as the
// library's reader finds them; false when the file cannot be read to its end.
bool list_entries(const std::string &path, std::vector<ListedEntry> &entries);

// Counts, for each entry, the addresses whose decision it made.
class DecidedCounts {
 public:
  // Counts the deciding entry of a local verdict; an address that no entry
  // decides (remote, refused, or refused for its host) counts for none.
  void add(const fwhub::whitelist::Decision &decision);
  long of(const ListedEntry &entry) const;

 private:
  std::map<std::pair<int, int>, long> counts_;  // (line, piece) -> addresses
};

enum class Format { kText, kTsv };

// Prints each entry of the list at path with the addresses it decided and,
// as text, names the entries that decided none. As records, each entry is
// one line: "entry", file, line, entry, count, tab-separated. entries are
// those of list_entries().
void print_stats(const std::string &path, const std::vector<ListedEntry> &entries,
                 const DecidedCounts &counts, Format format, std::FILE *out);

}  // namespace webrelay::whitelist_tool
