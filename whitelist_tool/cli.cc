#include "cli.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diff.h"
#include "explain.h"
#include "lint.h"

namespace webrelay::whitelist_tool {
namespace {

constexpr const char *kUsage =
    "usage: webrelay-whitelist explain [--] URL\n"
    "       webrelay-whitelist explain --whitelist FILE [--] [URL...]\n"
    "       webrelay-whitelist diff [--] OLD NEW\n"
    "       webrelay-whitelist lint [--] FILE...\n"
    "       webrelay-whitelist [explain | diff | lint] --help\n";

constexpr const char *kHelp =
    "Explains, compares and checks the whitelists of webrelay.\n"
    "\n"
    "  explain URL   show where webrelay would open URL and which entry decides it\n"
    "  diff OLD NEW  show the addresses (read from standard input) that two\n"
    "                whitelists send different ways\n"
    "  lint FILE...  warn about whitelist entries that cannot do what they look like\n"
    "\n"
    "'webrelay-whitelist COMMAND --help' describes a command.\n";

constexpr const char *kExplainHelp =
    "usage: webrelay-whitelist explain [--] URL\n"
    "       webrelay-whitelist explain --whitelist FILE [--] [URL...]\n"
    "\n"
    "Decides URL as webrelay does, without opening, connecting or sending anything,\n"
    "and prints: the URL as webrelay takes it (at most 4096 bytes), the normalised\n"
    "URL that entries are compared with (lower case, without its https:// or,\n"
    "failing that, its http://), each whitelist consulted, in webrelay's order:\n"
    "  the common whitelist /etc/webrelay/URL_Whitelist.txt\n"
    "  the individual whitelist $HOME/.vnc/URL_Whitelist.txt\n"
    "the deciding entry with its file and line number and what each '*' of it\n"
    "took from the address, and the verdict: local (opens in firefox) or remote\n"
    "(goes to the viewer).\n"
    "\n"
    "With --whitelist FILE, FILE alone decides, as if it were webrelay's only\n"
    "list: a list can be tried before it is deployed. Without URL arguments the\n"
    "addresses are read from standard input, one a line, and each gets one line:\n"
    "  VERDICT FILE:LINE ADDRESS     (FILE:LINE is - when no entry decides)\n"
    "\n"
    "Exit status: 0 when the URLs were explained, 2 when FILE cannot be read, the\n"
    "output cannot be written, or on a usage error.\n";

constexpr const char *kDiffHelp =
    "usage: webrelay-whitelist diff [--] OLD NEW\n"
    "\n"
    "Reads addresses from standard input, one a line, decides each against the\n"
    "whitelist OLD alone and against NEW alone, and prints the addresses whose\n"
    "verdict differs, with both deciding entries:\n"
    "  ADDRESS: VERDICT (FILE:LINE: ENTRY) -> VERDICT (no entry)\n"
    "\n"
    "Exit status: 0 when no verdict differs, 1 when some do, 2 when a file cannot\n"
    "be read, the output cannot be written, or on a usage error.\n";

constexpr const char *kLintHelp =
    "usage: webrelay-whitelist lint [--] FILE...\n"
    "\n"
    "Reads each FILE as webrelay reads a whitelist and warns, as FILE:LINE, about\n"
    "entries that cannot do what they look like:\n"
    "  text behind an entry that looks like a comment (example.com #x)\n"
    "  a scheme other than http:// or https://\n"
    "  blanks inside an entry\n"
    "  a line longer than 4094 bytes, which is read as several entries\n"
    "  duplicate entries\n"
    "  an entry that matches every address (*)\n"
    "  a trailing * that also matches other hosts (example.com* matches\n"
    "  example.com.evil.net and example.com@evil.net; write example.com/*)\n"
    "  a * in the host part in front of a path, query or fragment (*/login):\n"
    "  such a * stays inside the host, so /login matches only right behind it\n"
    "\n"
    "Exit status: 0 when every file is clean, 1 when there are warnings, 2 when a\n"
    "file cannot be read, the output cannot be written, or on a usage error.\n";

int usage_error(std::FILE *err, const char *problem) {
  std::fprintf(err, "webrelay-whitelist: %s\n%s", problem, kUsage);
  return 2;
}

// The operands of a command: everything after the command and its options,
// with "--" ending the options. Sets help when --help comes first; takes
// "--whitelist FILE" into whitelist when whitelist is given.
bool operands(int argc, char **argv, std::vector<std::string> &out, bool &help,
              std::optional<std::string> *whitelist, std::FILE *err) {
  int i = 2;
  if (i < argc && std::string_view(argv[i]) == "--help") {
    help = true;
    return true;
  }
  if (whitelist != nullptr && i < argc && std::string_view(argv[i]) == "--whitelist") {
    if (i + 1 >= argc) {
      usage_error(err, "--whitelist needs a file");
      return false;
    }
    *whitelist = argv[i + 1];
    i += 2;
  }
  if (i < argc && std::string_view(argv[i]) == "--") {
    ++i;
  } else if (i < argc && argv[i][0] == '-' && argv[i][1] != '\0') {
    usage_error(err, (std::string("unknown option ") + argv[i]).c_str());
    return false;
  }
  for (; i < argc; ++i) out.emplace_back(argv[i]);
  return true;
}

// explain --whitelist FILE: each URL explained in full, or, without URLs,
// one line per address of in.
int explain_with_file(const std::string &path, const std::vector<std::string> &urls, std::FILE *in,
                      std::FILE *out, std::FILE *err) {
  if (!check_readable(path, err)) return 2;
  if (urls.empty()) {
    std::string address;
    while (next_address(in, address)) print_verdict_line(explain_with(address, path), out);
    return 0;
  }
  for (std::size_t i = 0; i < urls.size(); ++i) {
    if (i > 0) std::fputc('\n', out);
    print_explanation(explain_with(urls[i], path), out);
  }
  return 0;
}

int run_command(int argc, char **argv, std::FILE *in, std::FILE *out, std::FILE *err) {
  if (argc < 2) return usage_error(err, "a command is required");
  const std::string_view command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, out);
    std::fputc('\n', out);
    std::fputs(kHelp, out);
    return 0;
  }
  std::vector<std::string> args;
  bool help = false;
  if (command == "explain") {
    std::optional<std::string> whitelist;
    if (!operands(argc, argv, args, help, &whitelist, err)) return 2;
    if (help) {
      std::fputs(kExplainHelp, out);
      return 0;
    }
    if (whitelist) return explain_with_file(*whitelist, args, in, out, err);
    if (args.size() != 1) return usage_error(err, "explain takes exactly one URL");
    print_explanation(explain(args[0]), out);
    return 0;
  }
  if (command == "diff") {
    if (!operands(argc, argv, args, help, nullptr, err)) return 2;
    if (help) {
      std::fputs(kDiffHelp, out);
      return 0;
    }
    if (args.size() != 2) return usage_error(err, "diff takes two files, OLD and NEW");
    // Both are checked, so that one run names every file that cannot be read.
    const bool old_readable = check_readable(args[0], err);
    const bool new_readable = check_readable(args[1], err);
    if (!old_readable || !new_readable) return 2;
    return diff_addresses(args[0], args[1], in, out) == 0 ? 0 : 1;
  }
  if (command == "lint") {
    if (!operands(argc, argv, args, help, nullptr, err)) return 2;
    if (help) {
      std::fputs(kLintHelp, out);
      return 0;
    }
    if (args.empty()) return usage_error(err, "lint needs at least one file");
    return lint_files(args, out, err);
  }
  return usage_error(err, (std::string("unknown command ") + std::string(command)).c_str());
}

}  // namespace

int run(int argc, char **argv, std::FILE *in, std::FILE *out, std::FILE *err) {
  const int status = run_command(argc, argv, in, out, err);
  // What a command prints is its answer: when it could not be written (a
  // full disk), the run has failed, whatever the command found.
  const bool flushed = std::fflush(out) == 0;
  if (!flushed || std::ferror(out) != 0) {
    if (!flushed)
      std::fprintf(err, "webrelay-whitelist: cannot write the output: %s\n", std::strerror(errno));
    else
      std::fputs("webrelay-whitelist: cannot write the output\n", err);
    return 2;
  }
  return status;
}

int run(int argc, char **argv, std::FILE *out, std::FILE *err) {
  return run(argc, argv, stdin, out, err);
}

}  // namespace webrelay::whitelist_tool
