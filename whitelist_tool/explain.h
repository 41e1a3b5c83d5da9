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
  std::string role;  // "Common whitelist" or "Individual whitelist"
  std::string path;
  Status status = Status::kNotConsulted;
  int entries = 0;          // entries compared
  bool read_error = false;  // the reading stopped on a read error
};

struct DecidingEntry {
  std::string path;
  int line = 0;
  int piece = 0;  // index of the piece within its line (long lines)
  std::string written;
  std::string normalized;
  bool second_attempt = false;  // matched only without its trailing "/*"
};

struct Explanation {
  std::string url;             // as the redirector holds it
  bool cut = false;            // the argument was longer than the redirector takes
  bool refused = false;        // the redirector refuses the address outright
  std::string normalized_url;
  std::vector<ConsultedFile> files;
  std::optional<DecidingEntry> deciding;
  bool local() const { return !refused && deciding.has_value(); }
};

// Decides as the redirector does, for the given whitelists (an unset
// individual path stands for an unset HOME), and records why. Opens nothing
// but the two files and prints nothing.
Explanation explain(std::string_view argument, const std::string &common_path,
                    const std::optional<std::string> &individual_path);

void print_explanation(const Explanation &explanation, std::FILE *out);

}  // namespace webrelay::whitelist_tool
