/*
 * Determines and reports whether each of webrelay's whitelists takes part for the current user.
 * list_state opens a list through whitelist::open_list and reads that one open file twice: first
 * for lint, then, after seeking back, for its entries. print_status prints one line per state.
 * When the common and individual lists both take part, it also prints each individual entry that
 * shadowed_entries finds the common list always decides first. It returns 1 when any list that
 * exists takes no part.
 */
#include "status.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "decision.h"
#include "explain.h"
#include "handles.h"
#include "list_trust.h"
#include "screen.h"
#include "terminal.h"

namespace webrelay::whitelist_tool {
namespace {

namespace whitelist = fwhub::whitelist;

// An entry as a finding shows it: control bytes as \xHH.
std::string shown(std::string_view text) {
  std::string result;
  fwhub::escape_control_bytes(
      text, [&result](const char *data, std::size_t size) { result.append(data, size); });
  return result;
}

// Example: counted(1, "entry", "entries") gives "1 entry"; 0 and 2 take the plural.
std::string counted(long n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

ListState list_state(const whitelist::List &list) {
  ListState state;
  state.role = list.role;
  state.path = list.path;
  // With no path, the reason depends only on HOME; exists stays false, so this state never raises
  // the status.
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
    // A refusal takes precedence over the error text, and an error of 0 or ENOENT without a
    // refusal reads "missing".
    state.reason = !opened.refusal.empty() ? opened.refusal
                   : opened.error == 0 || opened.error == ENOENT
                       ? "missing"
                       : std::string("cannot be opened: ") + std::strerror(opened.error);
    return state;
  }
  const fwhub::File file = std::move(opened.file);
  state.exists = true;
  // Cleared so that the message after a read error does not name a stale errno.
  errno = 0;
  state.lint = lint_stream(file.get());
  if (state.lint.read_error) {
    state.reason = std::string("the reading stops on a read error: ") + std::strerror(errno);
    return state;
  }
  // The same open file again, for the lists' entries checked together.
  bool read_error = false;
  // Rewinds the same open file rather than reopening the path, so lint and the entry check read
  // the same file.
  if (std::fseek(file.get(), 0, SEEK_SET) == 0)
    state.entries = read_entries(file.get(), read_error);
  if (read_error) {
    state.reason = std::string("the reading stops on a read error: ") + std::strerror(errno);
    return state;
  }
  state.takes_part = true;
  return state;
}

int print_status(const std::vector<ListState> &states, std::FILE *out) {
  int status = 0;
  const Screen show(out);
  for (const ListState &state : states) {
    std::fprintf(out, "%s: %s (", list_role_text(state.role),
                 state.path ? show(*state.path).c_str() : "none");
    if (state.takes_part) {
      std::fprintf(out, "takes part; %s; lint: %s, %s)\n",
                   counted(state.lint.entries, "entry", "entries").c_str(),
                   counted(state.lint.count(Severity::kError), "error", "errors").c_str(),
                   counted(state.lint.count(Severity::kWarning), "warning", "warnings").c_str());
      continue;
    }
    std::fprintf(out, "takes no part: %s)\n", show(state.reason).c_str());
    // Only a list that exists yet takes no part sets the status to 1.
    if (state.exists) status = 1;
  }
  // The common list is consulted first: an entry of the individual list
  // that it always decides first is dead weight.
  const ListState *common = nullptr;
  const ListState *individual = nullptr;
  for (const ListState &state : states) {
    if (!state.takes_part) continue;
    // If several states share a role, the last one that takes part is used.
    if (state.role == whitelist::ListRole::kCommon) common = &state;
    if (state.role == whitelist::ListRole::kIndividual) individual = &state;
  }
  if (common == nullptr || individual == nullptr) return status;
  // Entries are always escaped through shown, while the path is escaped only on a terminal.
  for (const ShadowedEntry &s : shadowed_entries(common->entries, individual->entries))
    std::fprintf(out,
                 "%s: %s:%d: '%s' can never decide: the entry on line %d of the common "
                 "whitelist, '%s', decides first every address that it matches\n",
                 list_role_text(individual->role), show(*individual->path).c_str(), s.entry.line,
                 shown(s.entry.written).c_str(), s.decider.line, shown(s.decider.written).c_str());
  return status;
}

}  // namespace webrelay::whitelist_tool
