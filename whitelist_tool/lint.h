// "lint": entries of a whitelist that cannot do what they look like.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace webrelay::whitelist_tool {

enum class Severity {
  // The entry never matches anything, or never what it plainly means: a
  // blank or a control byte inside it, a foreign scheme, a line cut into
  // pieces, an earlier entry of the same file that matches all it matches.
  kError,
  // The entry matches more, or other, than it seems to: a trailing '*' in
  // the host, a '*' for the last number of an IP address, every address.
  kWarning,
};

struct LintFinding {
  int line = 0;
  Severity severity = Severity::kError;
  std::string message;  // control bytes of the file shown as \xHH
};

struct LintResult {
  std::vector<LintFinding> findings;  // in the order of the file
  int entries = 0;                    // pieces read as entries
  bool read_error = false;            // the reading stopped before the end of the file

  int count(Severity severity) const;
};

// Reads file as the redirector reads a whitelist and collects the findings.
LintResult lint_stream(std::FILE *file);

// An entry of a list as written (trimmed), where the reader finds it.
struct WrittenEntry {
  int line = 0;
  std::string written;
};

// The entries of file, as the redirector's reader finds them; read_error is
// set when the reading stopped before the end.
std::vector<WrittenEntry> read_entries(std::FILE *file, bool &read_error);

// An entry of a later list that can never decide: an entry of the earlier
// list, consulted first, decides first every address that it matches.
struct ShadowedEntry {
  WrittenEntry entry;    // of the later list
  WrittenEntry decider;  // of the earlier list
};

// The entries of later that an entry of earlier always decides for, by the
// proofs that lint makes within one file: the same entry, an entry that
// matches every address, "HOST/*" or "*.DOMAIN/*" over an entry of that
// host or domain.
std::vector<ShadowedEntry> shadowed_entries(const std::vector<WrittenEntry> &earlier,
                                            const std::vector<WrittenEntry> &later);

// Lints each file, printing "FILE:LINE: error: ..." and "FILE:LINE: warning:
// ..." to out and files that cannot be read to err. Returns 2 when a file
// cannot be read (the others are still linted), else 1 when there are
// errors (or, when strict, warnings), else 0.
int lint_files(const std::vector<std::string> &paths, bool strict, std::FILE *out, std::FILE *err);

}  // namespace webrelay::whitelist_tool
