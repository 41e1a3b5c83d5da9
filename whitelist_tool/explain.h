// "explain": why the redirector sends an address where it sends it. The
// library decides (decision.h); this prints what it decided.
#pragma once

#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "decision.h"

namespace webrelay::whitelist_tool {

using fwhub::whitelist::Decision;

// Decides argument as webrelay does, against its lists: the common one and
// the one below HOME. Opens nothing but the lists and prints nothing.
Decision explain(std::string_view argument);

// The one whitelist at path, as the redirector would read it if it were its
// only list.
std::vector<fwhub::whitelist::List> only_list(const std::string &path);

// Decides against the one whitelist at path (only_list).
Decision explain_with(std::string_view argument, const std::string &path);

// "Common whitelist", "Individual whitelist" or "Whitelist".
const char *list_role_text(fwhub::whitelist::ListRole role);

// The verdict as one word: "local", "remote" or "refused".
const char *verdict_word(const Decision &decision);

// One line: the verdict word, the deciding entry as FILE:LINE or "-", and
// the address.
void print_verdict_line(const Decision &decision, std::FILE *out);

// text as a field of a tab-separated record: tab, line feed, carriage return
// and backslash written as \t, \n, \r and \\; every other C0 control byte,
// DEL, each C1 control (U+0085 among them), a byte 0x80 to 0x9f outside a
// UTF-8 sequence and the separators U+2028 and U+2029 as \xHH, byte by
// byte. A field never splits a record, whatever a reader takes for a line
// end, nor drives a terminal.
std::string tsv_field(std::string_view text);

// The deciding entry as the three fields FILE, LINE and ENTRY of a record,
// each empty when no entry decides; every field escaped, each behind a tab.
std::string tsv_deciding(const Decision &decision);

// One record: verdict, file, line, entry and address, tab-separated.
void print_verdict_record(const Decision &decision, std::FILE *out);

// An entry that matches the address once its path, query and fragment are
// cut, where no entry matches the address itself.
struct NearMiss {
  std::string path;         // of the list that holds the entry
  int line = 0;             // 1-based
  std::string written;      // the entry as the file has it, trimmed
  std::string cut_address;  // the normalised address without path, query, fragment
  // The entry with "/*" behind it, when the library's matcher says that it
  // matches the whole address.
  std::optional<std::string> suggestion;
};

// Decides the address cut behind its host against lists, the lists (with
// their trust) that made decision, for a decision that no entry decided.
// None for a refused address, for one whose host the library refuses, for
// one that has nothing to cut, and where no entry matches the cut address
// either.
std::optional<NearMiss> near_miss(const Decision &decision,
                                  const std::vector<fwhub::whitelist::List> &lists);

// The decision in full, one fact a line; near is printed where no entry
// decides.
void print_explanation(const Decision &decision, std::FILE *out,
                       const std::optional<NearMiss> &near = std::nullopt);

// The deciding entry as "FILE:LINE: ENTRY", or "no entry".
std::string deciding_text(const Decision &decision);

// A list named to the tool, opened as webrelay opens lists: a regular file
// (or /dev/null, an empty list), opened non-blocking and checked on its
// descriptor. Null when it is not, after saying why on err.
fwhub::File open_named_list(const std::string &path, std::FILE *err);

// Whether path can be opened as a list and read; says why not on err.
bool check_readable(const std::string &path, std::FILE *err);

// The next address of in, one a line: trimmed of blanks (the C locale's
// white space, CR included) at both ends, empty lines passed over. False at
// the end of in, and on a read error (std::ferror(in) tells which).
bool next_address(std::FILE *in, std::string &address);

// The lists of the decisions of a batch that took no part or could not be
// read, each told once, in the order met: a list named to the tool that
// cannot be read fails the run, one that takes no part is told as webrelay
// tells it.
class ListProblems {
 public:
  void note(const Decision &decision);
  // "the whitelist PATH takes no part: REASON", "PATH: cannot open: ERROR"
  // or "PATH: cannot read: ERROR", one a list.
  const std::vector<std::string> &messages() const { return messages_; }
  bool unreadable() const { return unreadable_; }

 private:
  std::set<std::string> told_;
  std::vector<std::string> messages_;
  bool unreadable_ = false;
};

}  // namespace webrelay::whitelist_tool
