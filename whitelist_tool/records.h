// "records": the decision records that webrelay wrote on many desktops, read
// back against the lists in force: which entries decided how many
// addresses, which decided none, and which records came from another
// version of a list.
#pragma once

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index.h"
#include "stats.h"

namespace webrelay::whitelist_tool {

// One decision record, as webrelay writes it:
//   WAY ORIGIN [by LIST:LINE [sha256:DIGEST]]
struct Record {
  std::string_view way;     // local, handed, started, local-failed, viewer-failed
  std::string_view origin;  // as written (escaped)
  bool listed = false;      // " by LIST:LINE" follows
  std::string list;         // the list's path, its \xHH escapes undone
  int line = 0;             // 0 for "?"
  std::string_view digest;  // empty when the record names none
};

// The record that line holds: a syslog line ("Dec 15 11:24:26 desk
// webrelay[18508]: ..."), or the message alone, as `journalctl -t webrelay
// -o cat` prints it. None, with the reason in why, when it holds none.
std::optional<Record> read_record(std::string_view line, std::string &why);

// What the records said of the lists.
struct RecordCounts {
  long lines = 0;      // lines read (blank lines are passed over)
  long records = 0;    // of them, records
  long local = 0;      // records that name a list and a line
  long current = 0;    // of them, records of a list in its current version
  long malformed = 0;  // lines that hold no record
  // Per list, the addresses each entry decided, in the order of the list.
  std::vector<std::vector<long>> per_entry;
  // Records of the current version that name a line holding no entry ("?").
  long unplaced = 0;
  // (list, digest) -> records whose digest is that of no list read here:
  // another version, no version named (an empty digest), or another list.
  // The list as the records wrote it (escaped).
  std::map<std::pair<std::string, std::string>, long> other_versions;
  // Malformed lines, the first ones: the line number and why.
  std::vector<std::pair<long, std::string>> named_malformed;
};

// How many malformed lines are named; the rest are counted.
inline constexpr std::size_t kNamedMalformed = 20;

// Reads records from in, one a line, and counts them against lists. A
// record counts for the list whose digest it names, wherever that list lay
// on the machine that wrote it.
RecordCounts count_records(const std::vector<ListIndex> &lists, std::FILE *in);

// Prints the counts: for each list, each entry with its count and the
// entries that no record used; then the records of other versions, per
// digest. As records (tsv), one line each:
//   entry  FILE  LINE  ENTRY  COUNT
//   version  FILE  DIGEST  COUNT   (DIGEST empty where records named none)
void print_record_counts(const std::vector<ListIndex> &lists, const RecordCounts &counts,
                         Format format, std::FILE *out);

// The summary for standard error, one line, and the malformed lines named.
std::vector<std::string> record_summary(const RecordCounts &counts);

}  // namespace webrelay::whitelist_tool
