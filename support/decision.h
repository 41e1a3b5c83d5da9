// Internal to the support library and the programs built with it: where an
// address goes, decided once. webrelay routes by it and prints its progress
// while it is taken; webrelay-whitelist prints it (explain, diff). The C
// functions is_in_url_whitelist and check_whitelist_stream read through the
// same loop. Not installed.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "address.h"
#include "handles.h"
#include "list_digest.h"
#include "list_trust.h"
#include "whitelist_reader.h"

namespace fwhub::whitelist {

// webrelay works with at most this many bytes of its argument.
inline constexpr std::size_t kMaxAddressBytes = 4096;
// The administrator's list, consulted first, and its folder: both belong to
// root.
inline constexpr const char *kCommonListPath = "/etc/webrelay/URL_Whitelist.txt";
inline constexpr const char *kCommonListFolder = "/etc/webrelay";
// Behind HOME: the user's own list, consulted second.
inline constexpr std::string_view kIndividualListSuffix = "/.vnc/URL_Whitelist.txt";

// HOME followed by "/.vnc/URL_Whitelist.txt", or none when HOME is unset or
// not absolute (a relative HOME names a folder below the current one, which
// may be another user's).
std::optional<std::string> individual_list_path();

// True for an argument that webrelay refuses outright: one that begins with
// '-', which a browser would read as an option (no web address does).
bool is_refused_address(std::string_view argument);

// The argument as webrelay holds it: its first kMaxAddressBytes bytes, up to
// a NUL.
std::string held_address(std::string_view argument);

// Whether progress lines are printed while a decision is taken, and how the
// text they echo from outside (address, path, entry) is shown.
enum class Echo {
  kSilent,   // nothing is printed
  kExact,    // the bytes as they are
  kEscaped,  // control bytes written as \xHH
};
// What the library's C functions print with: escaped on a terminal only.
Echo progress_echo();

enum class ListRole { kCommon, kIndividual, kOnly };

// Who must own a list and each folder from top_folder down to it, for the
// list to take part (open_trusted_list).
struct Trust {
  std::string top_folder;
  ListOwners owners;
};

// A list to consult; no path stands for an unset HOME. webrelay's lists take
// part only when no other user controls them; a list without trust (one
// named to the tool) is read as it is.
struct List {
  ListRole role;
  std::optional<std::string> path;
  std::optional<Trust> trust = std::nullopt;
};

// webrelay's lists, in its order: the common one, then the individual one.
std::vector<List> webrelay_lists();

// Opens a list as webrelay does, for everything that reads one (the
// decision, status, explain, diff and lint): with its trust, through
// open_trusted_list(); without (a list named to the tool), through
// open_named_list(). Either way a regular file, opened non-blocking and
// checked on the descriptor that is then read; a list saved as UTF-16 or
// UTF-32 is refused. A list without a path (HOME unset) gives neither a file
// nor a refusal.
TrustedList open_list(const List &list);

enum class ListStatus {
  kNoPath,        // HOME is unset: there is no individual list
  kNotReadable,   // missing, or cannot be opened for reading: takes no part
  kRefused,       // exists, but another user controls it, it is no regular file, or it is
                  // saved as UTF-16 or UTF-32 (list_encoding.h)
  kReadToEnd,     // read to its end without a match
  kMatched,       // an entry matched
  kNotConsulted,  // decided before it was reached
  kReadError,     // the reading stopped on a read error (a folder, an I/O error)
};

struct ConsultedList {
  ListRole role = ListRole::kOnly;
  std::optional<std::string> path;
  ListStatus status = ListStatus::kNotConsulted;
  int entries = 0;           // entries compared
  int error = 0;             // errno of kNotReadable and kReadError
  std::string refusal = {};  // kRefused: why, in one line
  // With a digester: the digest of every byte of the list, for a list read
  // to its end (a list whose entry matched is read on to its end for it).
  std::string digest = {};
};

// What one run of '*' of the deciding entry took from the address.
struct Take {
  std::string stars;  // the run, as it stands in the normalised entry
  std::string taken;
};

// The entry that decided, and how.
struct DecidingEntry {
  std::size_t list = 0;    // index into Decision::lists
  int line = 0;            // 1-based
  int piece = 0;           // 0 for the first piece of its line (long lines), then 1, 2...
  std::string written;     // as the file has it, trimmed
  std::string normalized;  // as it was compared
  Attempt attempt = Attempt::kFirst;  // kSecond: matched only without its trailing "/*"
  std::vector<Take> takes;            // in the order of the entry
};

enum class Verdict { kLocal, kRemote, kRefused };

struct Decision {
  std::string url;       // as webrelay holds it
  bool cut = false;      // the argument was longer than kMaxAddressBytes
  bool refused = false;  // begins with '-': handed to no program
  // The browser reads the address otherwise than written (form says how):
  // remote, whatever the lists say; no list is consulted.
  bool host_refused = false;
  AddressForm form = AddressForm::kPlain;
  std::string normalized_url;  // what entries are compared with
  std::vector<ConsultedList> lists;
  std::optional<DecidingEntry> deciding;

  Verdict verdict() const {
    if (refused) return Verdict::kRefused;
    return deciding && !host_refused ? Verdict::kLocal : Verdict::kRemote;
  }
  bool local() const { return verdict() == Verdict::kLocal; }
  const ConsultedList &deciding_list() const { return lists[deciding->list]; }
};

// The text that entries are compared with: the address less its web
// scheme, and less its port where that is the scheme's default, as the
// browser reads it. Where the browser reads the address otherwise than
// written (plain false), the address less its web scheme, for the record.
// text is null only without memory; it points into the address read
// unless owned holds it.
struct ComparedUrl {
  const char *text = nullptr;
  bool plain = false;
  AddressForm form = AddressForm::kPlain;
  CString owned;
};
// For an address as given (folded to lower case).
ComparedUrl compared_url(const char *folded_url);
// For an address less its web scheme (check_whitelist_stream's), read as
// http.
ComparedUrl compared_url_behind_scheme(const char *normalized_url);

// Decides argument against lists, in order: the first list whose entry
// matches decides, and the lists behind it are not read. A list takes part
// only when it can be opened for reading (and, with trust, is trusted) and
// is not saved as UTF-16 or UTF-32. With an echo, prints for each list
// read what is_in_url_whitelist prints for it. With a digester, each list
// read gets the digest of its bytes as read (ConsultedList::digest).
Decision decide(std::string_view argument, const std::vector<List> &lists,
                Echo echo = Echo::kSilent, ListDigester *digester = nullptr);

// What one reading of a list found.
struct Reading {
  bool matched = false;
  int entries = 0;      // entries compared
  bool failed = false;  // stopped on a read error
  int error = 0;        // its errno
};

// The one reading loop: reads entries of file from its position up to the
// first that matches url, printing "Read line from whitelist: " and "final
// chars: " lines as echo says. When deciding is given, the matching entry is
// recorded into it (line, piece, texts, attempt, takes); without it nothing
// is allocated.
Reading read_list(std::FILE *file, const Url &url, Echo echo, DecidingEntry *deciding = nullptr);

// One check of url (as held) against the list at path, as is_in_url_whitelist
// makes it: prints its two opening lines as echo says, normalises url, opens
// path and reads it. Gives no match without memory for the folded url or
// when path is null or cannot be opened (opened is then false). A list
// opened already (and checked) is given as opened_list and read in place of
// path, which then only names it. With a digester, the list's bytes are
// shown to it as they are read, and the digest of the whole list is given
// when the list could be read to its end.
struct Check {
  bool opened = false;
  Reading reading;
  std::string digest = {};
};
Check check_list(const char *url, const char *path, Echo echo, DecidingEntry *deciding = nullptr,
                 File opened_list = File(), ListDigester *digester = nullptr);

}  // namespace fwhub::whitelist
