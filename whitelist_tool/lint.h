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

// Lints each file, printing "FILE:LINE: error: ..." and "FILE:LINE: warning:
// ..." to out and files that cannot be read to err. Returns 2 when a file
// cannot be read (the others are still linted), else 1 when there are
// errors (or, when strict, warnings), else 0.
int lint_files(const std::vector<std::string> &paths, bool strict, std::FILE *out, std::FILE *err);

}  // namespace webrelay::whitelist_tool
