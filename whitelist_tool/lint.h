// "lint": entries of a whitelist that cannot do what they look like.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace webrelay::whitelist_tool {

struct LintWarning {
  int line = 0;
  std::string message;
};

struct LintResult {
  std::vector<LintWarning> warnings;
  bool read_error = false;  // the reading stopped before the end of the file
};

// Reads file as the redirector reads a whitelist and collects the warnings,
// in the order of the file.
LintResult lint_stream(std::FILE *file);

// Lints each file, printing "FILE:LINE: warning: ..." to out and unreadable
// files to err. Returns 0 when every file is clean, 1 when there are
// warnings, 2 when a file cannot be read (the others are still linted).
int lint_files(const std::vector<std::string> &paths, std::FILE *out, std::FILE *err);

}  // namespace webrelay::whitelist_tool
