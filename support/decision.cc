// Where an address goes, decided once, and the one loop that reads a list.
#include "decision.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "handles.h"
#include "internal.h"
#include "list_encoding.h"
#include "support.h"
#include "terminal.h"

namespace fwhub::whitelist {
namespace {

void echo_text(Echo echo, const char *before, std::string_view text, const char *after) {
  if (echo != Echo::kSilent) print_shown(before, text, after, echo == Echo::kEscaped);
}

}  // namespace

ComparedUrl compared_url(const char *folded_url) {
  ComparedUrl compared;
  const AddressReading reading = read_address(folded_url);
  compared.form = reading.form;
  compared.plain = reading.plain();
  if (!compared.plain) {
    compared.text = skip_web_scheme(folded_url);
    return compared;
  }
  const ComparedText parts = compared_text(reading);
  // Without a default port to drop the text stands in the address already,
  // up to its NUL.
  if (parts.contiguous()) {
    compared.text = parts.head.data();
    return compared;
  }
  compared.owned = join({parts.head, parts.tail});
  compared.text = compared.owned.get();
  return compared;
}

ComparedUrl compared_url_behind_scheme(const char *normalized_url) {
  ComparedUrl compared;
  const AddressReading reading = read_authority(normalized_url);
  compared.form = reading.form;
  compared.plain = reading.plain();
  compared.text = normalized_url;
  if (!compared.plain) return compared;
  const ComparedText parts = compared_text(reading);
  if (parts.contiguous()) return compared;
  compared.owned = join({parts.head, parts.tail});
  compared.text = compared.owned.get();
  return compared;
}

std::optional<std::string> individual_list_path() {
  const char *home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return std::nullopt;
  return std::string(home).append(kIndividualListSuffix);
}

bool is_refused_address(std::string_view argument) {
  return !argument.empty() && argument.front() == '-';
}

std::string held_address(std::string_view argument) {
  const std::string_view kept = argument.substr(0, kMaxAddressBytes);
  return std::string(kept.substr(0, kept.find('\0')));
}

Echo progress_echo() { return stdout_is_terminal() ? Echo::kEscaped : Echo::kExact; }

std::vector<List> webrelay_lists() {
  std::optional<std::string> individual = individual_list_path();
  std::optional<Trust> individual_trust;
  // The home folder itself may be a link (/home -> /usr/home); below it no
  // link is followed.
  if (individual) individual_trust = Trust{std::getenv("HOME"), ListOwners::kUserOrRoot};
  return {{ListRole::kCommon, kCommonListPath, Trust{kCommonListFolder, ListOwners::kRoot}},
          {ListRole::kIndividual, std::move(individual), std::move(individual_trust)}};
}

TrustedList open_list(const List &list) {
  if (!list.path) return {};
  TrustedList opened =
      list.trust ? open_trusted_list(*list.path, list.trust->top_folder, list.trust->owners)
                 : open_named_list(*list.path);
  if (!opened.file) return opened;
  // A list saved as UTF-16 or UTF-32 takes no part: no entry of it matches
  // as written. Judged on the descriptor that is then read.
  if (std::string fault = encoding_fault(judge_list_encoding(fileno(opened.file.get())));
      !fault.empty()) {
    TrustedList refused;
    refused.refusal = *list.path + " " + fault;
    return refused;
  }
  return opened;
}

Reading read_list(std::FILE *file, const Url &url, Echo echo, DecidingEntry *deciding) {
  Reading reading;
  Reader reader(file);
  Piece entry;
  // Stops at the first match: no further entry is read.
  while (reader.next_entry(entry)) {
    // The entry as written is kept only where a decision is recorded: the
    // C functions allocate nothing per entry.
    if (deciding != nullptr) deciding->written.assign(entry.text, entry.length);
    normalize_entry(entry);
    ++reading.entries;
    if (echo == Echo::kExact)
      std::printf("Read line from whitelist: %s\n", entry.text);
    else
      echo_text(echo, "Read line from whitelist: ", {entry.text, entry.length}, "\n");
    const std::string_view normalized(entry.text, entry.length);
    const Attempt attempt = match_entry(normalized, url);
    if (attempt != Attempt::kFirst && entry.length >= 3)
      echo_text(echo, "final chars: ", normalized.substr(entry.length - 2), "\n");
    if (attempt == Attempt::kNoMatch) continue;
    reading.matched = true;
    if (deciding != nullptr) {
      deciding->line = entry.line;
      deciding->piece = entry.index;
      deciding->normalized.assign(normalized);
      deciding->attempt = attempt;
      // What the stars took is asked of the deciding entry alone.
      std::vector<StarTake> takes;
      match_entry(normalized, url, &takes);
      std::vector<Take> taken;
      for (const StarTake &take : takes)
        taken.push_back({std::string(take.stars), std::string(take.taken)});
      deciding->takes = std::move(taken);
    }
    return reading;
  }
  reading.failed = reader.failed();
  reading.error = reading.failed ? errno : 0;
  return reading;
}

Check check_list(const char *url, const char *path, Echo echo, DecidingEntry *deciding,
                 File opened_list, ListDigester *digester) {
  // An address or a path with terminal controls is shown escaped on a
  // terminal; a pipe or a file gets the exact bytes.
  echo_text(echo, "* Check URL '", url, "' in whitelist '");
  echo_text(echo, "", path != nullptr ? path : "(null)", "'\n");
  Check check;
  const CString lowered(lowercase_dup(url));
  // Without memory for the copy the URL counts as not listed: it then goes
  // to the remote browser, the safe side.
  if (!lowered) return check;
  const ComparedUrl compared = compared_url(lowered.get());
  if (compared.text == nullptr) return check;  // no memory: remote
  echo_text(echo, "URL to compare is now: ", compared.text, "\n");
  if (path == nullptr) return check;
  File file = std::move(opened_list);
  if (!file) {
    TrustedList named = open_named_list(path);
    // A file that is no list (a FIFO, a folder) is not listed, at once.
    if (!named.file) {
      check.reading.error = named.error;
      return check;
    }
    file = std::move(named.file);
  }
  check.opened = true;
  // An address that the browser reads otherwise than written is compared
  // with no entry.
  if (!compared.plain) return check;
  if (digester != nullptr) {
    // The digest is of the bytes this reading sees, not of a second opening
    // of the path, which may name another file by then.
    DigestingStream stream(fileno(file.get()), *digester);
    if (stream.get() != nullptr) {
      check.reading = read_list(stream.get(), compared.text, echo, deciding);
      if (!check.reading.failed && stream.read_rest()) check.digest = stream.digest();
      return check;
    }
  }
  check.reading = read_list(file.get(), compared.text, echo, deciding);
  return check;
}

Decision decide(std::string_view argument, const std::vector<List> &lists, Echo echo,
                ListDigester *digester) {
  Decision decision;
  decision.cut = argument.size() > kMaxAddressBytes;
  decision.url = held_address(argument);
  decision.refused = is_refused_address(decision.url);
  for (const List &list : lists) {
    ConsultedList &consulted = decision.lists.emplace_back();
    consulted.role = list.role;
    consulted.path = list.path;
  }
  if (decision.refused) return decision;
  const CString folded(lowercase_dup(decision.url.c_str()));
  if (!folded) return decision;  // no memory: remote, the safe side
  const ComparedUrl compared = compared_url(folded.get());
  if (compared.text == nullptr) return decision;
  decision.normalized_url = compared.text;

  // Once per address, before any list is read: an address that the browser
  // reads otherwise than written goes remote, whatever the lists say, since
  // no entry was compared with what it will contact.
  decision.form = compared.form;
  decision.host_refused = !compared.plain;
  if (decision.host_refused) return decision;

  DecidingEntry entry;
  for (std::size_t i = 0; i < decision.lists.size(); ++i) {
    ConsultedList &list = decision.lists[i];
    if (!list.path) {
      list.status = ListStatus::kNoPath;
      continue;
    }
    if (decision.deciding) continue;  // the rest stay "not consulted"
    TrustedList opened = open_list(lists[i]);
    if (!opened.file) {
      list.status = opened.refusal.empty() ? ListStatus::kNotReadable : ListStatus::kRefused;
      list.error = !opened.refusal.empty() ? 0 : opened.error != 0 ? opened.error : ENOENT;
      list.refusal = std::move(opened.refusal);
      continue;
    }
    const Check check = check_list(decision.url.c_str(), list.path->c_str(), echo, &entry,
                                   std::move(opened.file), digester);
    list.entries = check.reading.entries;
    list.digest = check.digest;
    list.error = check.reading.error;
    if (!check.opened) {
      list.status = ListStatus::kNotReadable;
    } else if (check.reading.matched) {
      list.status = ListStatus::kMatched;
      entry.list = i;
      decision.deciding = std::move(entry);
    } else {
      list.status = check.reading.failed ? ListStatus::kReadError : ListStatus::kReadToEnd;
    }
  }
  return decision;
}

}  // namespace fwhub::whitelist
