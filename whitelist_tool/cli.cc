/*
 * Implements the command-line front end. run hands the arguments to run_command, which dispatches
 * on the first argument to explain, diff, lint, status or records, reads that command's options
 * with read_arguments against an Accepts mask, rejects options that do not fit together, and then
 * calls the deciding, diffing, linting and counting helpers. Answers go to out; diagnostics go to
 * err through print_error, each line behind the program's name. A command returns 0, 1 (diff when
 * a verdict differs) or 2 on usage or I/O failure, and run turns any status into 2 when out could
 * not be written. Standard input carries addresses for diff and for explain --whitelist without
 * URLs, and decision records for records.
 */
#include "cli.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diff.h"
#include "explain.h"
#include "index.h"
#include "lint.h"
#include "records.h"
#include "screen.h"
#include "sha256_digest.h"
#include "stats.h"
#include "status.h"

namespace webrelay::whitelist_tool {
namespace {

// Prefixes every line print_error writes and the --version line.
constexpr const char *kProgram = "webrelay-whitelist";

// Printed for top-level usage errors and, followed by kHelp, for --help; each command's errors
// print only that command's own usage string instead.
constexpr const char *kUsage =
    "usage: webrelay-whitelist explain [--] URL...\n"
    "       webrelay-whitelist explain --whitelist FILE [--stats] [--] [URL...]\n"
    "       webrelay-whitelist explain --whitelist FILE [--stats] [--format tsv] [--no-index]\n"
    "       webrelay-whitelist diff [--format tsv] [--] OLD NEW\n"
    "       webrelay-whitelist lint [--strict] [--] FILE...\n"
    "       webrelay-whitelist status\n"
    "       webrelay-whitelist records [--whitelist FILE]... [--format tsv]\n"
    "       webrelay-whitelist [explain | diff | lint | status | records] --help\n"
    "       webrelay-whitelist --version\n";

constexpr const char *kHelp =
    "Explains, compares and checks the whitelists of webrelay.\n"
    "\n"
    "  explain URL...  show where webrelay would open each URL and which entry\n"
    "                  decides it\n"
    "  diff OLD NEW    show the addresses (read from standard input) that two\n"
    "                  whitelists send different ways\n"
    "  lint FILE...    find whitelist entries that cannot do what they look like\n"
    "  status          show whether each whitelist of the user takes part\n"
    "  records         count the decision records (read from standard input)\n"
    "                  that each entry made, and those of other list versions\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "'webrelay-whitelist COMMAND --help' describes a command.\n";

constexpr const char *kExplainUsage =
    "usage: webrelay-whitelist explain [--] URL...\n"
    "       webrelay-whitelist explain --whitelist FILE [--stats] [--] [URL...]\n"
    "       webrelay-whitelist explain --whitelist FILE [--stats] [--format tsv] [--no-index]\n";

// Like every per-command help text it starts with a line feed, because it is printed straight
// after its usage string with "%s%s", which leaves one blank line between them.
constexpr const char *kExplainHelp =
    "\n"
    "Decides each URL as webrelay does, without opening, connecting or sending\n"
    "anything, and prints: the URL as webrelay takes it (at most 4096 bytes), the\n"
    "normalised URL that entries are compared with (lower case, without its\n"
    "https:// or, failing that, its http://), each whitelist consulted, in\n"
    "webrelay's order:\n"
    "  the common whitelist /etc/webrelay/URL_Whitelist.txt\n"
    "  the individual whitelist $HOME/.vnc/URL_Whitelist.txt\n"
    "the deciding entry with its file and line number and what each '*' of it\n"
    "took from the address, and the verdict: local (opens in firefox) or remote\n"
    "(goes to the viewer). Where no entry matches, an entry that matches the\n"
    "address without its path, query and fragment is named, with the entry to\n"
    "write instead. Several URLs are explained one after the other.\n"
    "\n"
    "With --whitelist FILE, FILE alone decides, as if it were webrelay's only\n"
    "list: a list can be tried before it is deployed. Without URL arguments the\n"
    "addresses are read from standard input, one a line (trimmed of blanks), and\n"
    "each gets one line:\n"
    "  VERDICT FILE:LINE ADDRESS     (FILE:LINE is - when no entry decides)\n"
    "and standard error gets a summary: the addresses read, local and remote.\n"
    "FILE is read once, and its entries indexed by the host they name; each\n"
    "address is still decided by the first entry, in the order of the file, that\n"
    "matches it. Each whitelist read is named with the first 16 hex digits of\n"
    "the SHA-256 of its bytes (sha256:...), as webrelay's decision records name it.\n"
    "\n"
    "  --stats       after the verdicts, the addresses that each entry of FILE\n"
    "                decided, and the entries that decided none\n"
    "  --format tsv  one record a line, tab-separated: verdict, file, line, entry,\n"
    "                address (with --stats also: entry, file, line, entry, count);\n"
    "                tab, line feed, carriage return and backslash as \\t, \\n,\n"
    "                \\r and \\\\, every other control byte and U+2028, U+2029 as\n"
    "                \\xHH\n"
    "  --no-index    read FILE afresh for each address, as webrelay does (slower;\n"
    "                the yardstick of the index)\n"
    "\n"
    "On a terminal, control bytes of addresses, paths and entries are shown as\n"
    "\\xHH.\n"
    "\n"
    "Exit status: 0 when the URLs were explained, 2 when FILE or standard input\n"
    "cannot be read, the output cannot be written, or on a usage error.\n";

constexpr const char *kDiffUsage = "usage: webrelay-whitelist diff [--format tsv] [--] OLD NEW\n";

constexpr const char *kDiffHelp =
    "\n"
    "Reads addresses from standard input, one a line, decides each against the\n"
    "whitelist OLD alone and against NEW alone, and prints the addresses whose\n"
    "verdict differs, with both deciding entries:\n"
    "  ADDRESS: VERDICT (FILE:LINE: ENTRY) -> VERDICT (no entry)\n"
    "Standard error gets the digest of each list (sha256: and the first 16 hex\n"
    "digits of its SHA-256) and a summary: the addresses read, and how many\n"
    "differ. Each list is read once and indexed; the first entry that matches\n"
    "decides, as in webrelay.\n"
    "\n"
    "  --format tsv  one record a line, tab-separated: address, old verdict, old\n"
    "                file, old line, old entry, new verdict, new file, new line,\n"
    "                new entry (file, line and entry empty where no entry\n"
    "                decides); escaped as for explain\n"
    "\n"
    "Exit status: 0 when no verdict differs, 1 when some do, 2 when a file or\n"
    "standard input cannot be read, the output cannot be written, or on a usage\n"
    "error.\n";

constexpr const char *kLintUsage = "usage: webrelay-whitelist lint [--strict] [--] FILE...\n";

constexpr const char *kLintHelp =
    "\n"
    "Reads each FILE as webrelay reads a whitelist and prints each finding as\n"
    "FILE:LINE: error: ... or FILE:LINE: warning: ...\n"
    "\n"
    "Errors: the entry never matches anything, or never what it plainly means:\n"
    "  a file saved as UTF-16 or UTF-32 (save it as UTF-8), which takes no part\n"
    "  a blank inside it, or text behind it that looks like a comment\n"
    "  (example.com #x)\n"
    "  a control byte, or a byte-order mark other than in front of the first line\n"
    "  a NUL byte or a carriage return, where the reading of the line ends\n"
    "  a malformed scheme (http:/x, https//x, htp://x: write x)\n"
    "  a byte in the host that no host a browser contacts holds\n"
    "  (wiki,corp.example: write wiki.corp.example)\n"
    "  a scheme other than http:// or https://, or a second one (http://https://x)\n"
    "  a line longer than 4094 bytes, which is read as several entries\n"
    "  an entry that an earlier one always decides for: the same entry again,\n"
    "  any entry behind a lone *, wiki.corp.example behind *.corp.example/*\n"
    "  a host in Unicode, which never opens locally (the entry with its xn-- form\n"
    "  is named), and a network range such as 10.1.2.0/24, which is the host\n"
    "  10.1.2.0 with the path /24 (write 10.1.2.*)\n"
    "Warnings: the entry matches more, or other, than it seems to:\n"
    "  an entry that matches every address (*)\n"
    "  a trailing * in the host (example.com* and *google* also match\n"
    "  example.com.evil.net and google.evil.net; write example.com/*)\n"
    "  a * in place of a number of an IP address (10.1.2.* also matches\n"
    "  10.1.2.3.evil.net)\n"
    "  a leading * in front of a path, query or fragment (*/login): it stays\n"
    "  inside the host, so /login matches only right behind it\n"
    "\n"
    "  --strict  count warnings as errors\n"
    "\n"
    "Exit status: 0 without errors, 1 with errors (with --strict, also with\n"
    "warnings), 2 when a file cannot be read, the output cannot be written, or on\n"
    "a usage error.\n";

constexpr const char *kStatusUsage = "usage: webrelay-whitelist status\n";

constexpr const char *kStatusHelp =
    "\n"
    "Prints, for the user who runs it, each whitelist that webrelay consults, in\n"
    "its order, with its path and whether it takes part:\n"
    "  the common whitelist /etc/webrelay/URL_Whitelist.txt\n"
    "  the individual whitelist $HOME/.vnc/URL_Whitelist.txt\n"
    "A list takes part when it is a regular file that the user can read and\n"
    "that no other user may write, nor any folder above it (from /etc/webrelay,\n"
    "or from the home folder, down); the common list and /etc/webrelay belong to\n"
    "root. A list that takes part is given with its number of entries and its\n"
    "lint summary; one that does not, with the reason: missing, not readable\n"
    "(with its owner and mode), not a regular file, another user may write\n"
    "it or a folder above it, or saved as UTF-16 or UTF-32.\n"
    "When both lists take part, an entry of the individual list that an entry\n"
    "of the common list always decides first is named, with that entry: it can\n"
    "never decide.\n"
    "\n"
    "Exit status: 0 when every list that exists takes part, 1 when one does\n"
    "not, 2 when the output cannot be written or on a usage error.\n";

// Split over two lines only for width; records is the one command whose --whitelist may repeat.
constexpr const char *kRecordsUsage =
    "usage: webrelay-whitelist records [--whitelist FILE]... [--format tsv]\n";

constexpr const char *kRecordsHelp =
    "\n"
    "Reads webrelay's decision records on standard input, one a line, from any\n"
    "number of machines: syslog lines (... webrelay[PID]: local ...) or the\n"
    "messages alone, as journalctl -t webrelay -o cat prints them. A record of a\n"
    "local verdict names its list, line and version:\n"
    "  local https://host by LIST:LINE sha256:DIGEST\n"
    "and counts for the entry on that line when DIGEST (the first 16 hex digits\n"
    "of the SHA-256 of the list) is that of a list read here as it is now,\n"
    "wherever LIST lay on that machine. Prints, for each list, the records that each\n"
    "entry decided and the entries that no record used; then the records of\n"
    "another version of a list (or of none named, or of a list not read here),\n"
    "counted per list and digest. Standard error gets a summary: the lines\n"
    "read, the records, the local ones, those of the current lists, and the\n"
    "malformed lines, the first of them named with their line numbers.\n"
    "\n"
    "The lists are webrelay's, for the user who runs it:\n"
    "  the common whitelist /etc/webrelay/URL_Whitelist.txt\n"
    "  the individual whitelist $HOME/.vnc/URL_Whitelist.txt\n"
    "(those that exist), or the files named.\n"
    "\n"
    "  --whitelist FILE  count against FILE (may be given more than once)\n"
    "  --format tsv      one record a line, tab-separated: entry, file, line,\n"
    "                    entry, count; then version, file, digest, count\n"
    "                    (digest empty where records named none)\n"
    "\n"
    "Exit status: 0 when the records were counted (malformed lines included),\n"
    "2 when a list cannot be read, the output cannot be written, or on a usage\n"
    "error.\n";

// Writes text to err line by line, each line behind the program's name, so
// that a log that gathers several programs' errors tells whose they are.
void print_error(std::FILE *err, std::string_view text) {
  // Every piece of text goes through show, built for err, before it is printed.
  const Screen show(err);
  while (!text.empty()) {
    // find returns npos when no line feed is left, and min turns that into the text's size, so the
    // last piece runs to the end. For "a\n\nb" the pieces are "a", "" and "b". For "a\n" only "a"
    // is printed, because nothing is left after it.
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::fprintf(err, "%s: %s\n", kProgram, show(text.substr(0, end)).c_str());
    // When no line feed is left, end equals the size, and end + 1 would remove one byte past the
    // view's end; min keeps the prefix within it.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
}

// Addresses that could not be read are no addresses: the run has failed,
// whatever was decided before.
int input_failed(std::FILE *err, int error) {
  // The error number is passed in because the caller captured errno before any further call could
  // change it.
  print_error(err, std::string("standard input: cannot read: ") + std::strerror(error));
  return 2;
}

// Returns 2 so that callers can return its result directly; the usage text also goes through
// print_error, so each of its lines carries the prefix too.
int usage_error(std::FILE *err, const std::string &problem, const char *usage = kUsage) {
  print_error(err, problem);
  print_error(err, usage);
  return 2;
}

// What follows a command: its options, in front of the operands, and the
// operands ("--" ends the options).
struct Arguments {
  bool help = false;
  bool strict = false;
  bool stats = false;
  Format format = Format::kText;
  // Kept apart from format because the default kText cannot tell whether --format text was given,
  // and explain refuses any --format outside its standard-input mode.
  bool format_given = false;
  bool no_index = false;
  // explain takes one file and refuses a second --whitelist; records collects any number in
  // whitelists instead.
  std::optional<std::string> whitelist;
  std::vector<std::string> whitelists;  // where --whitelist may be given again
  std::vector<std::string> operands;
};

// Which options a command takes besides --help.
struct Accepts {
  // An option whose flag is false is not recognised by read_arguments at all and falls through to
  // "unknown option".
  bool whitelist = false;
  bool strict = false;
  bool stats = false;
  bool format = false;
  bool no_index = false;
  bool whitelists = false;
};

// Reads the arguments behind the command; false (after the usage error on
// err) when one cannot be taken. --help ends the reading.
bool read_arguments(int argc, char **argv, Accepts accepts, const char *usage, Arguments &out,
                    std::FILE *err) {
  // argv[0] is the program and argv[1] the command, so the command's own arguments start at 2.
  int i = 2;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Everything after "--" is an operand, even text that starts with '-'.
    if (arg == "--") {
      ++i;
      break;
    }
    // Returns at once: later arguments, even malformed ones, are not checked and no operands are
    // collected.
    if (arg == "--help") {
      out.help = true;
      return true;
    }
    // When a command accepts both forms, the repeated form takes --whitelist, because it is tested
    // first.
    if (accepts.whitelists && arg == "--whitelist") {
      if (i + 1 >= argc) {
        usage_error(err, "--whitelist needs a file", usage);
        return false;
      }
      // The next argument is taken as the file whatever it looks like, so "--whitelist --stats"
      // names a file called --stats.
      out.whitelists.emplace_back(argv[++i]);
      continue;
    }
    if (accepts.whitelist && arg == "--whitelist") {
      if (out.whitelist) {
        usage_error(err, "--whitelist is given twice", usage);
        return false;
      }
      if (i + 1 >= argc) {
        usage_error(err, "--whitelist needs a file", usage);
        return false;
      }
      out.whitelist = argv[++i];
      continue;
    }
    if (accepts.strict && arg == "--strict") {
      out.strict = true;
      continue;
    }
    if (accepts.no_index && arg == "--no-index") {
      out.no_index = true;
      continue;
    }
    if (accepts.stats && arg == "--stats") {
      out.stats = true;
      continue;
    }
    if (accepts.format && arg == "--format") {
      if (i + 1 >= argc) {
        usage_error(err, "--format needs a form: text or tsv", usage);
        return false;
      }
      // Only text and tsv are taken; when --format is given more than once, the last one wins,
      // since repeats are not refused.
      const std::string_view form = argv[++i];
      if (form != "text" && form != "tsv") {
        usage_error(err, "unknown format " + std::string(form) + " (text or tsv)", usage);
        return false;
      }
      out.format = form == "tsv" ? Format::kTsv : Format::kText;
      out.format_given = true;
      continue;
    }
    // A lone "-" is longer than nothing but not than one byte, so it is an operand. Options must
    // come before operands: in "lint a.txt --strict" the first operand ends option reading, and
    // --strict becomes a file name.
    if (arg.size() > 1 && arg[0] == '-') {
      usage_error(err, "unknown option " + std::string(arg), usage);
      return false;
    }
    break;  // the first operand
  }
  // Runs from wherever reading stopped: after "--", at the first operand, or at argc when there
  // was none.
  for (; i < argc; ++i) out.operands.emplace_back(argv[i]);
  return true;
}

// Explains each URL in full against lists, with a blank line between explanations but none before
// the first. Each decision is added to counts for a later --stats, and near_miss supplies the
// entry to name when nothing matches. A single digester is passed to every decide call of the
// loop.
void print_explanations(const std::vector<std::string> &urls,
                        const std::vector<fwhub::whitelist::List> &lists, DecidedCounts &counts,
                        std::FILE *out) {
  fwhub::whitelist::Sha256Digester digester;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    if (i > 0) std::fputc('\n', out);
    const Decision decision =
        fwhub::whitelist::decide(urls[i], lists, fwhub::whitelist::Echo::kSilent, &digester);
    counts.add(decision);
    print_explanation(decision, out, near_miss(decision, lists));
  }
}

// explain --whitelist FILE: each URL explained in full, or, without URLs,
// one line per address of in and a summary on err; with --stats, the
// entries of FILE with the addresses each decided.
int explain_with_file(const Arguments &args, std::FILE *in, std::FILE *out, std::FILE *err) {
  // Only called when --whitelist was given, so the optional holds a value.
  const std::string &path = *args.whitelist;
  // Checked first so that an unreadable file stops the run with 2 before anything is printed to
  // out.
  if (!check_readable(path, err)) return 2;
  DecidedCounts counts;
  std::vector<ListedEntry> entries;
  if (!args.operands.empty()) {
    // only_list(path) makes FILE the sole list, so the explanation shows what FILE alone would
    // decide.
    print_explanations(args.operands, only_list(path), counts, out);
  } else {
    // The list is read once, and what it held then decides every address.
    ListIndex index;
    if (std::string error; !index.load(path, error)) {
      print_error(err, path + ": " + error);
      return 2;
    }
    // The digest goes to err before any verdict, so the verdict lines can be matched to the list
    // version that produced them.
    print_error(err, path + ": sha256:" + index.digest());
    // The entries are copied here because index lives only in this block; --stats needs them after
    // it ends.
    for (const IndexedEntry &entry : index.entries())
      entries.push_back({entry.line, entry.piece, entry.written});
    long read = 0, local = 0, remote = 0, refused = 0;
    ListProblems lists;
    std::string address;
    while (next_address(in, address)) {
      // With --no-index the file is read again for each address through explain_with; otherwise
      // the snapshot loaded above decides every address.
      const Decision decision = args.no_index ? explain_with(address, path) : index.decide(address);
      lists.note(decision);
      // An address whose decision reports an unreadable list stops the loop before it is counted
      // or printed, so read holds only the addresses that were decided.
      if (lists.unreadable()) break;
      ++read;
      // All three verdicts are counted, but refused appears in the summary only when it is above
      // zero; for example, 3 local and 2 remote give "5 addresses read: 3 local, 2 remote".
      switch (decision.verdict()) {
        case fwhub::whitelist::Verdict::kLocal: ++local; break;
        case fwhub::whitelist::Verdict::kRemote: ++remote; break;
        case fwhub::whitelist::Verdict::kRefused: ++refused; break;
      }
      counts.add(decision);
      if (args.format == Format::kTsv)
        print_verdict_record(decision, out);
      else
        print_verdict_line(decision, out);
    }
    // The loop ends on end of input as well as on a read failure; ferror tells them apart, and
    // errno is captured here, before print_error can change it.
    const int input_error = std::ferror(in) ? errno : 0;
    std::string summary = std::to_string(read) + (read == 1 ? " address" : " addresses") +
                          " read: " + std::to_string(local) + " local, " + std::to_string(remote) +
                          " remote";
    if (refused > 0) summary += ", " + std::to_string(refused) + " refused";
    // List messages are printed first. A read failure then takes precedence over an unreadable
    // list, and the summary is printed only when both succeeded, so a failed run never shows a
    // summary that looks complete.
    for (const std::string &message : lists.messages()) print_error(err, message);
    if (input_error != 0) return input_failed(err, input_error);
    if (lists.unreadable()) return 2;
    print_error(err, summary);
  }
  if (!args.stats) return 0;
  // With URL operands, entries is still empty because no index was built, so the file is read a
  // second time; that read can fail, and the run then ends with 2 after the explanations were
  // already printed.
  if (!args.operands.empty() && !list_entries(path, entries)) {
    print_error(err, path + ": cannot read the entries again for --stats");
    return 2;
  }
  print_stats(path, entries, counts, args.format, out);
  return 0;
}

// records: the lists named, or webrelay's lists that exist.
int count_records_of(const Arguments &args, std::FILE *in, std::FILE *out, std::FILE *err) {
  std::vector<ListIndex> lists;
  // Files named with --whitelist must all load, and the first failure ends the run with 2;
  // webrelay's own lists are only skipped when they fail to load.
  if (!args.whitelists.empty()) {
    for (const std::string &path : args.whitelists) {
      ListIndex &list = lists.emplace_back();
      if (std::string error; !list.load(path, error)) {
        print_error(err, path + ": " + error);
        return 2;
      }
    }
  } else {
    for (const fwhub::whitelist::List &list : fwhub::whitelist::webrelay_lists()) {
      // A list without a path is passed over.
      if (!list.path) continue;
      ListIndex index;
      if (std::string error; !index.load(*list.path, error)) {
        // A list that is not there counts no record; its records are
        // counted as those of a list not read here.
        print_error(err, *list.path + ": " + error + "; not read");
        continue;
      }
      // Moved, not copied, into the vector that count_records and print_record_counts both read.
      lists.push_back(std::move(index));
    }
  }
  // The digests go to err so that the sha256 names in the records can be compared with the lists
  // read now.
  for (const ListIndex &list : lists) print_error(err, list.path() + ": sha256:" + list.digest());
  const RecordCounts counts = count_records(lists, in);
  print_record_counts(lists, counts, args.format, out);
  for (const std::string &line : record_summary(counts)) print_error(err, line);
  // Once the lists are loaded the status is always 0; malformed record lines show up only in the
  // summary.
  return 0;
}

int run_command(int argc, char **argv, std::FILE *in, std::FILE *out, std::FILE *err) {
  // argc is at most 1, so there is no command to dispatch on.
  if (argc < 2) return usage_error(err, "a command is required");
  const std::string_view command = argv[1];
  // The full help goes to out and returns 0, unlike usage errors, which go to err with 2.
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, out);
    std::fputc('\n', out);
    std::fputs(kHelp, out);
    return 0;
  }
  if (command == "--version") {
    // --version is recognised only in the command position, not after a command.
    std::fprintf(out, "%s %s\n", kProgram, WEBRELAY_VERSION);
    return 0;
  }
  Arguments args;
  if (command == "explain") {
    // explain accepts --whitelist, --stats, --format and --no-index; the designated initialisers
    // leave every other flag false.
    if (!read_arguments(argc, argv,
                        {.whitelist = true, .stats = true, .format = true, .no_index = true},
                        kExplainUsage, args, err))
      return 2;
    if (args.help) {
      std::fprintf(out, "%s%s", kExplainUsage, kExplainHelp);
      return 0;
    }
    // These checks run after --help was handled and in this order, so with several misuses only
    // the first is reported. For example, "explain --whitelist f --format tsv URL" is refused
    // because tsv output belongs only to addresses read from standard input.
    if (args.stats && !args.whitelist)
      return usage_error(err, "--stats needs --whitelist FILE", kExplainUsage);
    if (args.no_index && (!args.whitelist || !args.operands.empty()))
      return usage_error(err,
                         "--no-index is for addresses read from standard input, with "
                         "--whitelist FILE and no URL",
                         kExplainUsage);
    if (args.format_given && (!args.whitelist || !args.operands.empty()))
      return usage_error(err,
                         "--format is for addresses read from standard input, with "
                         "--whitelist FILE and no URL",
                         kExplainUsage);
    if (args.whitelist) return explain_with_file(args, in, out, err);
    if (args.operands.empty())
      return usage_error(err, "explain needs a URL (or --whitelist FILE)", kExplainUsage);
    // print_explanations always fills a counter, but without --whitelist there is no --stats to
    // use it.
    DecidedCounts unused;
    // Without --whitelist, webrelay's own lists decide, in webrelay's order.
    print_explanations(args.operands, fwhub::whitelist::webrelay_lists(), unused, out);
    return 0;
  }
  if (command == "diff") {
    if (!read_arguments(argc, argv, {.format = true}, kDiffUsage, args, err)) return 2;
    if (args.help) {
      std::fprintf(out, "%s%s", kDiffUsage, kDiffHelp);
      return 0;
    }
    // Both "diff a" and "diff a b c" are refused; the first operand is OLD and the second NEW.
    if (args.operands.size() != 2)
      return usage_error(err, "diff takes two files, OLD and NEW", kDiffUsage);
    const std::string &old_path = args.operands[0];
    const std::string &new_path = args.operands[1];
    // Both are checked, so that one run names every file that cannot be read.
    const bool old_readable = check_readable(old_path, err);
    const bool new_readable = check_readable(new_path, err);
    if (!old_readable || !new_readable) return 2;
    ListIndex old_list, new_list;
    // One loop loads both lists; the path is chosen by comparing the pointer with &old_list, and
    // each digest is printed as soon as its list has loaded.
    for (ListIndex *list : {&old_list, &new_list}) {
      const std::string &path = list == &old_list ? old_path : new_path;
      if (std::string error; !list->load(path, error)) {
        print_error(err, path + ": " + error);
        return 2;
      }
      print_error(err, path + ": sha256:" + list->digest());
    }
    // diff_addresses reads the addresses from in and writes the differing ones to out; its counts
    // carry any list problem and read error back here.
    const DiffCounts counts = diff_addresses(old_list, new_list, in, out, args.format);
    for (const std::string &message : counts.lists.messages()) print_error(err, message);
    // Same precedence as in explain: input failure, then unreadable list, and only then the
    // summary.
    if (counts.input_error != 0) return input_failed(err, counts.input_error);
    if (counts.lists.unreadable()) return 2;
    print_error(err, std::to_string(counts.read) + (counts.read == 1 ? " address" : " addresses") +
                         " read: " + std::to_string(counts.differing) + " differ");
    // 1 means the lists disagree on at least one address, not that the run failed.
    return counts.differing == 0 ? 0 : 1;
  }
  if (command == "lint") {
    if (!read_arguments(argc, argv, {.strict = true}, kLintUsage, args, err)) return 2;
    if (args.help) {
      std::fprintf(out, "%s%s", kLintUsage, kLintHelp);
      return 0;
    }
    if (args.operands.empty()) return usage_error(err, "lint needs at least one file", kLintUsage);
    // The exit status is whatever lint_files returns.
    return lint_files(args.operands, args.strict, out, err);
  }
  if (command == "status") {
    // status accepts no option besides --help, and any operand is refused.
    if (!read_arguments(argc, argv, {}, kStatusUsage, args, err)) return 2;
    if (args.help) {
      std::fprintf(out, "%s%s", kStatusUsage, kStatusHelp);
      return 0;
    }
    if (!args.operands.empty()) return usage_error(err, "status takes no operand", kStatusUsage);
    std::vector<ListState> states;
    // One state per list, in the order webrelay_lists gives them, which print_status then reports
    // and turns into the exit status.
    for (const fwhub::whitelist::List &list : fwhub::whitelist::webrelay_lists())
      states.push_back(list_state(list));
    return print_status(states, out);
  }
  if (command == "records") {
    // records accepts --format and a repeatable --whitelist, which fill args.whitelists rather
    // than args.whitelist.
    if (!read_arguments(argc, argv, {.format = true, .whitelists = true}, kRecordsUsage, args, err))
      return 2;
    if (args.help) {
      std::fprintf(out, "%s%s", kRecordsUsage, kRecordsHelp);
      return 0;
    }
    if (!args.operands.empty())
      return usage_error(err, "records takes no operand: the records are read on standard input",
                         kRecordsUsage);
    return count_records_of(args, in, out, err);
  }
  // An unknown command gets the general usage, since no command's own usage applies.
  return usage_error(err, "unknown command " + std::string(command));
}

}  // namespace

int run(int argc, char **argv, std::FILE *in, std::FILE *out, std::FILE *err) {
  // Any output the command buffered is still pending here; the flush below decides whether the
  // status holds.
  const int status = run_command(argc, argv, in, out, err);
  // What a command prints is its answer: when it could not be written (a
  // full disk), the run has failed, whatever the command found.
  const bool flushed = std::fflush(out) == 0;
  if (!flushed || std::ferror(out) != 0) {
    // Captured at once because print_error may change errno. When fflush itself failed, errno
    // explains why; when only the error flag was set by an earlier write, errno may belong to some
    // other call, so no reason is printed.
    const int error = errno;
    print_error(err, flushed ? std::string("cannot write the output")
                             : std::string("cannot write the output: ") + std::strerror(error));
    return 2;
  }
  return status;
}

// Reads addresses and records from the process's standard input.
int run(int argc, char **argv, std::FILE *out, std::FILE *err) {
  return run(argc, argv, stdin, out, err);
}

}  // namespace webrelay::whitelist_tool
