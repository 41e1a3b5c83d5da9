#include "status.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "decision.h"
#include "explain.h"
#include "handles.h"
#include "list_trust.h"

namespace webrelay::whitelist_tool {
namespace {

namespace whitelist = fwhub::whitelist;

std::string counted(long n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

ListState list_state(const whitelist::List &list) {
  ListState state;
  state.role = list.role;
  state.path = list.path;
  if (!list.path) {
    const char *home = std::getenv("HOME");
    state.reason = home == nullptr ? "HOME is not set"
                                   : "HOME is not an absolute path, so webrelay reads no list "
                                     "below it";
    return state;
  }
  fwhub::TrustedList opened = whitelist::open_list(list);
  if (!opened.file) {
    // A list named to the tool that cannot be opened exists, unless missing.
    state.exists = opened.exists() || (opened.error != 0 && opened.error != ENOENT);
    state.reason = !opened.refusal.empty() ? opened.refusal
                   : opened.error == 0 || opened.error == ENOENT
                       ? "missing"
                       : std::string("cannot be opened: ") + std::strerror(opened.error);
    return state;
  }
  const fwhub::File file = std::move(opened.file);
  state.exists = true;
  errno = 0;
  state.lint = lint_stream(file.get());
  if (state.lint.read_error) {
    state.reason = std::string("the reading stops on a read error: ") + std::strerror(errno);
    return state;
  }
  state.takes_part = true;
  return state;
}

int print_status(const std::vector<ListState> &states, std::FILE *out) {
  int status = 0;
  for (const ListState &state : states) {
    std::fprintf(out, "%s: %s (", list_role_text(state.role),
                 state.path ? state.path->c_str() : "none");
    if (state.takes_part) {
      std::fprintf(out, "takes part; %s; lint: %s, %s)\n",
                   counted(state.lint.entries, "entry", "entries").c_str(),
                   counted(state.lint.count(Severity::kError), "error", "errors").c_str(),
                   counted(state.lint.count(Severity::kWarning), "warning", "warnings").c_str());
      continue;
    }
    std::fprintf(out, "takes no part: %s)\n", state.reason.c_str());
    if (state.exists) status = 1;
  }
  return status;
}

}  // namespace webrelay::whitelist_tool
