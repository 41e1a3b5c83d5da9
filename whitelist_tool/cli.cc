#include "cli.h"

#include <string>
#include <string_view>
#include <vector>

#include "explain.h"
#include "lint.h"
#include "route.h"

namespace webrelay::whitelist_tool {
namespace {

constexpr const char *kUsage =
    "usage: webrelay-whitelist explain [--] URL\n"
    "       webrelay-whitelist lint [--] FILE...\n"
    "       webrelay-whitelist [explain | lint] --help\n";

constexpr const char *kHelp =
    "Explains and checks the whitelists of webrelay.\n"
    "\n"
    "  explain URL   show where webrelay would open URL and which entry decides it\n"
    "  lint FILE...  warn about whitelist entries that cannot do what they look like\n"
    "\n"
    "'webrelay-whitelist COMMAND --help' describes a command.\n";

constexpr const char *kExplainHelp =
    "usage: webrelay-whitelist explain [--] URL\n"
    "\n"
    "Decides URL as webrelay does, without opening, connecting or sending anything,\n"
    "and prints: the URL as webrelay takes it (at most 4096 bytes), the normalised\n"
    "URL that entries are compared with (lower case, without https:// or http://),\n"
    "each whitelist consulted, in webrelay's order:\n"
    "  the common whitelist /etc/webrelay/URL_Whitelist.txt\n"
    "  the individual whitelist $HOME/.vnc/URL_Whitelist.txt\n"
    "the deciding entry with its file and line number, and the verdict: local\n"
    "(opens in firefox) or remote (goes to the viewer).\n"
    "\n"
    "Exit status: 0 when the URL was explained, 2 on a usage error.\n";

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
    "\n"
    "Exit status: 0 when every file is clean, 1 when there are warnings, 2 when a\n"
    "file cannot be read or on a usage error.\n";

int usage_error(std::FILE *err, const char *problem) {
  std::fprintf(err, "webrelay-whitelist: %s\n%s", problem, kUsage);
  return 2;
}

// The operands of a command: everything after the command, with "--" ending
// the options. Sets help when --help comes first.
bool operands(int argc, char **argv, std::vector<std::string> &out, bool &help,
              std::FILE *err) {
  int i = 2;
  if (i < argc && std::string_view(argv[i]) == "--help") {
    help = true;
    return true;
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

}  // namespace

int run(int argc, char **argv, std::FILE *out, std::FILE *err) {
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
    if (!operands(argc, argv, args, help, err)) return 2;
    if (help) {
      std::fputs(kExplainHelp, out);
      return 0;
    }
    if (args.size() != 1) return usage_error(err, "explain takes exactly one URL");
    print_explanation(explain(args[0], kCommonWhitelistPath, get_individual_whitelist_path()),
                      out);
    return 0;
  }
  if (command == "lint") {
    if (!operands(argc, argv, args, help, err)) return 2;
    if (help) {
      std::fputs(kLintHelp, out);
      return 0;
    }
    if (args.empty()) return usage_error(err, "lint needs at least one file");
    return lint_files(args, out, err);
  }
  return usage_error(err, (std::string("unknown command ") + std::string(command)).c_str());
}

}  // namespace webrelay::whitelist_tool
