// "explain": why the redirector sends an address where it sends it.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webrelay::whitelist_tool {

struct ConsultedFile {
  enum class Status {
    kNoPath,        // HOME is unset: there is no individual whitelist
    kNotReadable,   // the file cannot be opened for reading; it takes no part
    kNoMatch,       // read to its end (or to a read error) without a match
    kMatch,         // an entry matched
    kNotConsulted,  // an earlier whitelist decided
  };
  std::string role;  // "Common whitelist", "Individual whitelist" or "Whitelist"
  std::string path;
  Status status = Status::kNotConsulted;
  int entries = 0;          // entries compared
  bool read_error = false;  // the reading stopped on a read error
};

// What one run of '*' of the deciding entry took from the address.
struct StarTake {
  std::string stars;  // the run as it stands in the normalised entry
  std::string taken;
};

struct DecidingEntry {
  std::string path;
  int line = 0;
  int piece = 0;  // index of the piece within its line (long lines)
  std::string written;
  std::string normalized;
  bool second_attempt = false;  // matched only without its trailing "/*"
  std::vector<StarTake> takes;  // in the order of the entry
};

struct Explanation {
  std::string url;       // as the redirector holds it
  bool cut = false;      // the argument was longer than the redirector takes
  bool refused = false;  // the redirector refuses the address outright
  std::string normalized_url;
  // The host is not written as a browser will contact it: remote, and no
  // whitelist is consulted.
  bool host_not_browser_form = false;
  std::vector<ConsultedFile> files;
  std::optional<DecidingEntry> deciding;
  bool local() const { return !refused && deciding.has_value(); }
};

// Decides as the redirector does, for the given whitelists (an unset
// individual path stands for an unset HOME), and records why. Opens nothing
// but the two files and prints nothing.
Explanation explain(std::string_view argument, const std::string &common_path,
                    const std::optional<std::string> &individual_path);

// Decides against the one whitelist at path, as the redirector would if it
// were its only list.
Explanation explain_with(std::string_view argument, const std::string &path);

void print_explanation(const Explanation &explanation, std::FILE *out);

// One line: the verdict ("local", "remote" or "refused"), the deciding entry
// as FILE:LINE or "-", and the address.
void print_verdict_line(const Explanation &explanation, std::FILE *out);

// The deciding entry as "FILE:LINE: ENTRY", or "no entry".
std::string deciding_text(const Explanation &explanation);

// Whether path can be opened and read; says why not on err as "PATH: ...".
bool check_readable(const std::string &path, std::FILE *err);

// The next address of in, one a line: the line end (LF or CR LF) removed,
// empty lines passed over. False at the end of in.
bool next_address(std::FILE *in, std::string &address);

}  // namespace webrelay::whitelist_tool
