// webrelay-whitelist: explain prints the library's decision, lint finds what
// it promises, and the command line keeps its exit statuses.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "decision.h"
#include "explain.h"
#include "lint.h"
#include "sha256_digest.h"
#include "support.h"
#include "test_util.h"
#include "tool_run.h"

namespace {

using testutil::capture_stdout;
using testutil::CliResult;
using testutil::run_cli;
using testutil::TempDir;
using testutil::write_file;
namespace whitelist = fwhub::whitelist;
using webrelay::whitelist_tool::print_explanation;
using webrelay::whitelist_tool::print_verdict_line;

// What the library answers for url and one file.
bool ask_library(const std::string &url, const std::string &path) {
  // Only a return of exactly 1 counts as listed, so 0 and any other value read as not listed. The
  // returned capture is dropped, so nothing the library prints reaches the test's own output.
  bool listed = false;
  capture_stdout([&] { listed = is_in_url_whitelist(url.c_str(), path.c_str()) == 1; });
  return listed;
}

// What explain prints for two lists: files in a scratch directory, written
// {common} and {individual} in the expected output.
struct PrintCase {
  const char *name;
  // kFile writes the case's content at the path. kMissing returns the path with nothing made
  // there, so reading it fails with "No such file". kFolder makes a directory at the path. kNoHome
  // gives the decision no path at all, which explain prints as HOME being unset.
  enum Form { kFile, kMissing, kFolder, kNoHome };
  Form common;
  std::string common_content;
  Form individual;
  std::string individual_content;
  std::string url;
  std::string out;
};

const std::string kWhole = "https://example.com/" + std::string(4096 - 20, 'a');

const PrintCase kPrintCases[] = {
    {"EntryWithoutItsSlashStarAndWhatItsStarTook", PrintCase::kMissing, "", PrintCase::kFile,
     "# mine\nother.org\n*.Example.com/*\n", "HTTPS://WWW.Example.com",
     "URL: HTTPS://WWW.Example.com\n"
     "Normalised URL: www.example.com\n"
     "Common whitelist: {common} (not readable: No such file or directory; takes no part)\n"
     "Individual whitelist: {individual} (read, an entry matches; 2 entries compared)\n"
     "Deciding entry: {individual}:3: *.Example.com/* (matches as *.example.com, without its "
     "trailing /*)\n"
     "  '*' took \"www\"\n"
     "Verdict: local (opens in firefox)\n"},
    {"HomeUnset", PrintCase::kFile, "a.org\n", PrintCase::kNoHome, "", "https://a.net",
     "URL: https://a.net\n"
     "Normalised URL: a.net\n"
     "Common whitelist: {common} (read, no entry matches; 1 entry compared)\n"
     "Individual whitelist: none, HOME is not set or not absolute\n"
     "Deciding entry: none\n"
     "Verdict: remote (handed to a running viewer, or fernwatchviewer is started)\n"},
    {"IndividualNotConsultedBehindAMatch", PrintCase::kFile, "a.net\n", PrintCase::kFile, "*\n",
     "https://a.net",
     "URL: https://a.net\n"
     "Normalised URL: a.net\n"
     "Common whitelist: {common} (read, an entry matches; 1 entry compared)\n"
     "Individual whitelist: {individual} (not consulted, an earlier whitelist decided)\n"
     "Deciding entry: {common}:1: a.net\n"
     "Verdict: local (opens in firefox)\n"},
    {"FolderIsRefused", PrintCase::kFolder, "", PrintCase::kFile, "", "https://a.net",
     "URL: https://a.net\n"
     "Normalised URL: a.net\n"
     "Common whitelist: {common} (refused: {common} is not a regular file; takes no part)\n"
     "Individual whitelist: {individual} (read, no entry matches; 0 entries compared)\n"
     "Deciding entry: none\n"
     "Verdict: remote (handed to a running viewer, or fernwatchviewer is started)\n"},
    {"SecondPieceOfALongLine", PrintCase::kFile, "a.org\n" + std::string(4094, 'x') + "a.net\n",
     PrintCase::kFile, "", "https://a.net",
     "URL: https://a.net\n"
     "Normalised URL: a.net\n"
     "Common whitelist: {common} (read, an entry matches; 3 entries compared)\n"
     "Individual whitelist: {individual} (not consulted, an earlier whitelist decided)\n"
     "Deciding entry: {common}:2: a.net (piece 2 of a line longer than 4094 bytes)\n"
     "Verdict: local (opens in firefox)\n"},
    {"AddressOfExactly4096BytesIsWhole", PrintCase::kFile, "", PrintCase::kMissing, "", kWhole,
     "URL: " + kWhole + "\nNormalised URL: " + kWhole.substr(8) +
         "\n"
         "Common whitelist: {common} (read, no entry matches; 0 entries compared)\n"
         "Individual whitelist: {individual} (not readable: No such file or directory; takes no "
         "part)\n"
         "Deciding entry: none\n"
         "Verdict: remote (handed to a running viewer, or fernwatchviewer is started)\n"},
    {"LongerAddressIsCut", PrintCase::kMissing, "", PrintCase::kMissing, "", kWhole + "b",
     "URL: " + kWhole +
         "\n"
         "Note: the address is longer than 4096 bytes; the redirector uses only its first 4096\n"
         "Normalised URL: " +
         kWhole.substr(8) +
         "\n"
         "Common whitelist: {common} (not readable: No such file or directory; takes no part)\n"
         "Individual whitelist: {individual} (not readable: No such file or directory; takes no "
         "part)\n"
         "Deciding entry: none\n"
         "Verdict: remote (handed to a running viewer, or fernwatchviewer is started)\n"},
    {"Refused", PrintCase::kFile, "*\n", PrintCase::kFile, "*\n", "--kiosk",
     "URL: --kiosk\n"
     "Verdict: refused (an address that begins with '-' would be read as an option; the "
     "redirector passes it to no program)\n"},
};

// Makes the case's name, not its bytes, appear wherever gtest prints a parameter in a failure
// message.
std::ostream &operator<<(std::ostream &out, const PrintCase &c) { return out << c.name; }

// The fixture's TempDir keeps both of a case's lists in one scratch directory for the whole run of
// the case.
class ExplainPrintTest : public testing::TestWithParam<PrintCase> {
 protected:
  // Returns the path for every form except kNoHome. A failed mkdir is reported with EXPECT, so the
  // case still goes on and its output comparison shows the effect.
  std::optional<std::string> make(PrintCase::Form form, const std::string &content,
                                  const std::string &name) {
    const std::string path = dir_.file(name);
    switch (form) {
      case PrintCase::kNoHome: return std::nullopt;
      case PrintCase::kMissing: break;
      case PrintCase::kFolder: EXPECT_EQ(mkdir(path.c_str(), 0700), 0); break;
      case PrintCase::kFile: write_file(path, content); break;
    }
    return path;
  }
  TempDir dir_;
};

// Replaces every occurrence of name. Each search starts again at the beginning of text, so value
// must not itself contain name, or the loop never ends.
std::string replaced(std::string text, const std::string &name, const std::string &value) {
  for (std::size_t at; (at = text.find(name)) != std::string::npos;)
    text.replace(at, name.size(), value);
  return text;
}

// The lists go to decide in the order common, then individual. IndividualNotConsultedBehindAMatch
// depends on that order, because a match in the first list leaves the second unconsulted.
TEST_P(ExplainPrintTest, PrintsTheDecision) {
  const PrintCase &c = GetParam();
  const std::optional<std::string> common = make(c.common, c.common_content, "common.txt");
  const std::optional<std::string> individual =
      make(c.individual, c.individual_content, "individual.txt");
  const whitelist::Decision d = whitelist::decide(
      c.url,
      {{whitelist::ListRole::kCommon, common}, {whitelist::ListRole::kIndividual, individual}});
  // The decision is made outside the capture, so only what print_explanation writes is compared.
  const std::string output = capture_stdout([&] { print_explanation(d, stdout); });
  // Scratch paths never contain the other placeholder, so the order of the two replacements does
  // not change the result.
  EXPECT_EQ(output, replaced(replaced(c.out, "{common}", dir_.file("common.txt")), "{individual}",
                             dir_.file("individual.txt")));
}

// Each row is named by its name field, so its name must be unique and made only of letters, digits
// and underscores, as gtest requires of parameter names.
INSTANTIATE_TEST_SUITE_P(All, ExplainPrintTest, testing::ValuesIn(kPrintCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Explain, SaysWhenTheHostDecided) {
  // The Decision is built by hand, not by decide, to set host_refused together with a deciding
  // entry and a list. The expected output still has no whitelist line and no entry line.
  whitelist::Decision d;
  d.url = "https://a.net";
  d.normalized_url = "a.net";
  d.host_refused = true;
  // kBackslash picks the verdict's reason, "the browser reads its '\' as '/'", over the generic
  // remote text.
  d.form = fwhub::AddressForm::kBackslash;
  d.lists = {{whitelist::ListRole::kOnly, "list.txt"}};
  d.deciding.emplace();  // an entry may have matched: the host rule wins
  // Both printers write into one capture, so the expected text is the explanation followed by the
  // short "remote - URL" line.
  const std::string output = capture_stdout([&] {
    print_explanation(d, stdout);
    print_verdict_line(d, stdout);
  });
  EXPECT_EQ(output,
            "URL: https://a.net\n"
            "Normalised URL: a.net\n"
            "Deciding: the host, not an entry; no whitelist is consulted\n"
            "Verdict: remote (the browser reads its '\\' as '/')\n"
            "remote - https://a.net\n");
}

// The real paths: the common whitelist below /etc and the one below HOME.
TEST(Explain, UsesTheRedirectorsWhitelistPaths) {
  // A private /etc/webrelay needs a mount namespace, which this process can only make with root
  // rights; without them the case is skipped, not failed.
  if (!testutil::can_use_mount_namespace())
    GTEST_SKIP() << "needs root for a private /etc/webrelay";
  TempDir home;
  // The private /etc and the changed HOME live only in the child, so the parent and later cases
  // keep theirs. The parent sees only the child's output and exit status.
  const auto child = testutil::run_in_child([&] {
    // Status 3 marks a failed setup and is checked right after the child ends. std::_Exit runs no
    // atexit handlers and flushes no stdio streams.
    if (!testutil::enter_private_etc_webrelay()) std::_Exit(3);
    testutil::ScopedEnv env("HOME", home.path().c_str());
    // The result of mkdir is not checked; if .vnc cannot be made, the write_file below it is what
    // fails.
    mkdir((home.path() + "/.vnc").c_str(), 0700);
    testutil::write_file("/etc/webrelay/URL_Whitelist.txt", "common.org\n");
    testutil::write_file(home.path() + "/.vnc/URL_Whitelist.txt", "mine.org/*\n");
    // The three addresses are meant to be decided, in order, by the common list, by the individual
    // list and by neither, matching the three expected lines.
    for (const char *url : {"https://common.org", "https://mine.org/x", "https://else.org"}) {
      const std::string output = capture_stdout([&] {
        // run takes char**, so the program name and command are writable arrays, and
        // argument.data() gives a writable buffer for the URL. argc is 3, the entries before the
        // terminating nullptr.
        char program[] = "webrelay-whitelist", command[] = "explain";
        std::string argument = url;
        char *argv[] = {program, command, argument.data(), nullptr};
        webrelay::whitelist_tool::run(3, argv, stdout, stderr);
      });
      // Only each run's "Deciding entry: " line is kept, newline included through the + 1, so the
      // comparison names just the file and line that decided.
      const std::size_t deciding = output.find("Deciding entry: ");
      std::printf("%s",
                  output.substr(deciding, output.find('\n', deciding) + 1 - deciding).c_str());
    }
  });
  ASSERT_TRUE(child.exited);
  ASSERT_NE(child.status, 3) << "cannot make a private /etc/webrelay";
  // The individual list's path is built from the parent's TempDir, which the child wrote into
  // through its HOME.
  EXPECT_EQ(child.output,
            "Deciding entry: /etc/webrelay/URL_Whitelist.txt:1: common.org\n"
            "Deciding entry: " +
                home.path() +
                "/.vnc/URL_Whitelist.txt:1: mine.org/*\n"
                "Deciding entry: none\n");
}

// ---- lint ---------------------------------------------------------------

using webrelay::whitelist_tool::LintResult;
using webrelay::whitelist_tool::Severity;

// Short names for the two severities, used in the tables below.
constexpr Severity kError = Severity::kError;
constexpr Severity kWarning = Severity::kWarning;

struct Expected {
  // The 1-based line of the list that a finding names.
  int line;
  Severity severity;
  // Matched as a substring with find, so a row pins down only the part of the message it names.
  const char *text;  // a part of the message
};

struct LintCase {
  const char *name;
  std::string content;
  // Compared by index, so the order must be the one lint reports them in; an empty vector demands
  // no finding at all.
  std::vector<Expected> findings;
};

// Lints through a FILE*, the same entry point the command uses, so encoding and line splitting are
// exercised too. If the file cannot be opened, a non-fatal failure is recorded and an empty result
// returned. The file is closed before dir removes the directory.
LintResult lint_text(const std::string &content) {
  TempDir dir;
  const std::string path = dir.file("list.txt");
  write_file(path, content);
  std::FILE *file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return {};
  }
  LintResult result = webrelay::whitelist_tool::lint_stream(file);
  std::fclose(file);
  return result;
}

// Gives one line per finding, as "line: error|warning: message". It serves only as context in
// failure messages.
std::string describe(const LintResult &result) {
  std::string all;
  for (const auto &f : result.findings)
    all += std::to_string(f.line) + (f.severity == kError ? ": error: " : ": warning: ") +
           f.message + "\n";
  return all;
}

// The three bytes of a UTF-8 byte-order mark.
const std::string kBom = "\xef\xbb\xbf";

const LintCase kLintCases[] = {
    {"Clean", "# comment\n\n  example.com\nexample.com/a#frag\n*.example.com/*\n", {}},
    {"CommentBehindEntry",
     "example.com #x\nexample.com\t# mine\n",
     {{1, kError, "'#' starts a comment only at the beginning of a line"},
      {2, kError, "'#' starts a comment only at the beginning of a line"}}},
    {"ForeignScheme",
     "ftp://example.com\nHTTP://HTTPS://example.com\n*://example.com\n",
     {{1, kError, "the scheme ftp:// is neither http:// nor https://"},
      {2, kError, "the entry keeps https://"},
      {3, kError, "the scheme *:// is neither"}}},
    {"SchemeInThePathIsFine", "example.com/go?to=https://x.org\n", {}},
    {"InnerBlank",
     "exa mple.com\nexample.com/a\tb\n",
     {{1, kError, "'exa mple.com' holds a blank"}, {2, kError, "holds a blank"}}},
    {"ControlBytesShownEscaped",
     "exam\x01ple.com\nexample.com/\x1b]0;x\x07\nexample.com/\x7f\n",
     {{1, kError, "'exam\\x01ple.com' holds the control byte \\x01"},
      {2, kError, "'example.com/\\x1b]0;x\\x07' holds the control byte \\x1b"},
      {3, kError, "holds the control byte \\x7f"}}},
    {"ByteOrderMarkAtTheStartIsSkipped", kBom + "example.com\n", {}},
    {"ByteOrderMarkElsewhere",
     "a.org\n" + kBom + "example.com\nb.org/" + kBom + "\n",
     {{2, kError, "'\\xef\\xbb\\xbfexample.com' holds a byte-order mark"},
      {3, kError, "holds a byte-order mark"}}},
    {"LongLine",
     "a.org\n" + std::string(4094, 'x') + "y\nb.org\n",
     {{2, kError, "the line is longer than 4094 bytes"}}},
    {"LongComment",
     "#" + std::string(5000, 'c') + "\n",
     {{1, kError, "the line is longer than 4094"}}},
    {"LineOfExactlyOnePiece", std::string(4094, 'x') + "\r\n" + std::string(4093, 'y') + "\n", {}},
    {"Duplicates",
     "example.com\na.org\nEXAMPLE.com/\nhttps://example.com\n",
     {{3, kError, "duplicates the entry on line 1"},
      {4, kError, "duplicates the entry on line 1"}}},
    {"LoneStarCoversEverythingBehindIt",
     "*\nhttps://**/\n*/*\nexample.com\n",
     {{1, kWarning, "matches every address"},
      {2, kWarning, "matches every address"},
      {2, kError,
       "'https://**/' can never decide: the entry on line 1, '*', matches every address"},
      {3, kWarning, "matches every address"},
      {3, kError, "the entry on line 1, '*', matches every address"},
      {4, kError, "'example.com' can never decide: the entry on line 1, '*'"}}},
    {"CoveredByDomainOrHost",
     "*.corp.example/*\nwiki.corp.example\nWiki.Corp.Example/a*b\ncorp.example\n"
     "intranet.corp/*\nintranet.corp/login\nhttp://intranet.corp/\n",
     {{2, kError,
       "'wiki.corp.example' can never decide: the entry on line 1, '*.corp.example/*', matches "
       "every address it matches"},
      {3, kError, "the entry on line 1, '*.corp.example/*'"},
      {4, kError, "the entry on line 1, '*.corp.example/*'"},
      {6, kError, "'intranet.corp/login' can never decide: the entry on line 5, 'intranet.corp/*'"},
      {7, kError, "'http://intranet.corp/' can never decide: the entry on line 5"}}},
    {"NotCoveredWhereTheMatcherSaysSo",
     // A port, a query or a user name is no part of the covered host; a
     // barrier in front of the domain keeps the '*' from it; an entry
     // without "/*" covers no paths; an earlier entry covers nothing.
     "wiki.corp.example/x\n*.corp.example/*\nwiki.corp.example:8080\nwiki.corp.example?x\n"
     "evil.net?.corp.example\nevil.net\\.corp.example/*\nintranet.corp\nintranet.corp/a\n"
     "*.wiki.corp.example\nexample.com/*\nuser@example.com\nexample.com:8080/*\n",
     {}},
    {"TrailingStarOpensOtherHosts",
     "example.com*\n*.example.com*/*\n*google*\n",
     {{1, kWarning,
       "also matches other hosts, such as example.com.evil.net; write example.com/* for this "
       "host"},
      {2, kWarning, "write *.example.com/* for this host"},
      {3, kWarning,
       "'*google*': the trailing '*' also matches other hosts, such as google.evil.net"}}},
    {"IpAddressWithAStar",
     "10.1.2.*\n10.*/*\n192.168.1.*:8080/*\n192.168.*.10\n",
     {{1, kWarning,
       "'10.1.2.*': the '*' in place of a number matches IPv4 addresses only, but also any port "
       "behind them, such as 10.1.2.1:8080/x"},
      {2, kWarning, "such as 10.1.1.1:8080/x"}}},
    {"StarInsideAnIpAddressIsFine", "192.168.*.1\n", {}},
    {"DefaultPortNamed",
     "https://wiki.example:443/*\nintranet:80\nintranet:8080/*\n",
     {{1, kWarning,
       "'https://wiki.example:443/*': a browser reads :443 on https as no port, so the entry "
       "matches only http addresses with :443; write wiki.example without it"},
      {2, kWarning, "reads :80 on http as no port, so the entry matches only https addresses"}}},
    {"TrailingStarBehindAPathIsFine", "example.com/docs*\nexample.com/*\n", {}},
    {"LeadingStarInFrontOfPathQueryOrFragment",
     "*/login\n*?ref=mail\n**#top\n",
     {{1, kWarning,
       "'*/login': the '*' in front of /login stays inside the host and no longer reaches "
       "into the path, query or fragment; /login matches only right behind the host"},
      {2, kWarning, "the '*' in front of ?ref=mail stays inside the host"},
      {3, kWarning, "the '*' in front of #top stays inside the host"}}},
    {"HostStarForALabelOrAPortIsFine",
     "*.example.com/login\n*example.com/*\n*:8080/x\nexample.com/*/login\n"
     "example.com:*/app/*\n*cdn*.example.com\nwww.*#top\nwww.example.*/app\n",
     {}},
};

std::ostream &operator<<(std::ostream &out, const LintCase &c) { return out << c.name; }

class LintTest : public testing::TestWithParam<LintCase> {};

// Asserting the count first keeps the index loop inside both vectors. read_error must stay false
// even for lines longer than the limit.
TEST_P(LintTest, FindsWithLineAndSeverity) {
  const LintCase &c = GetParam();
  const LintResult result = lint_text(c.content);
  EXPECT_FALSE(result.read_error);
  const std::string all = describe(result);
  ASSERT_EQ(result.findings.size(), c.findings.size()) << all;
  for (std::size_t i = 0; i < c.findings.size(); ++i) {
    EXPECT_EQ(result.findings[i].line, c.findings[i].line) << all;
    EXPECT_EQ(result.findings[i].severity, c.findings[i].severity) << all;
    EXPECT_NE(result.findings[i].message.find(c.findings[i].text), std::string::npos)
        << "expected '" << c.findings[i].text << "' in:\n"
        << all;
  }
}

// Rows are named by their name field, as for the explain cases.
INSTANTIATE_TEST_SUITE_P(All, LintTest, testing::ValuesIn(kLintCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The entries of the README's table of the whitelist format: lint finds
// nothing in those it calls correct, and warns (no more) where it says that
// lint warns. Read from the README itself, so that the two cannot drift.
TEST(Lint, AgreesWithTheReadmesTable) {
  // The macro and the file name join as adjacent string literals into one path.
  std::ifstream readme(WEBRELAY_SOURCE_DIR "/README.md");
  ASSERT_TRUE(readme) << "cannot read README.md";
  // Each entry of the table, and whether a row of it says that lint warns.
  std::map<std::string, bool> warns;
  bool in_table = false;
  for (std::string line; std::getline(readme, line);) {
    // The header row must match exactly; lines before it are skipped because in_table is still
    // false.
    if (line == "| entry | address | opens |") {
      in_table = true;
      continue;
    }
    if (!in_table || line.starts_with("| ---")) continue;
    // The first line that is not a row beginning with "| `" ends the loop, so only the first such
    // table is read.
    if (!line.starts_with("| `")) break;  // the table's end
    // The entry lies between the 3-byte "| `" and the first "` |". For example, "| `a.org` | ..."
    // gives substr(3, 5), which is "a.org".
    const std::size_t end = line.find("` |");
    ASSERT_NE(end, std::string::npos) << line;
    warns[line.substr(3, end - 3)] |= line.find("`lint` warns") != std::string::npos;
  }
  // Without this check, a renamed header or a cut table would leave the map empty, and every later
  // check would pass with nothing checked.
  ASSERT_GE(warns.size(), 7u) << "the README's table was not found, or has lost rows";
  int warned = 0;
  for (const auto &[entry, warned_of] : warns) {
    const LintResult result = lint_text(entry + "\n");
    const std::string all = describe(result);
    // An entry the README calls correct must draw no finding at all, not even a warning.
    if (!warned_of) {
      EXPECT_TRUE(result.findings.empty()) << entry << ":\n" << all;
      continue;
    }
    ++warned;
    EXPECT_FALSE(result.findings.empty()) << entry;
    // Where the README says lint warns, it must warn at least once and never raise an error.
    for (const auto &f : result.findings) EXPECT_EQ(f.severity, kWarning) << entry << ":\n" << all;
  }
  // Proves the warned branch ran at least once.
  EXPECT_GE(warned, 1);
}

// Whether the library lists url in the whitelist at path.
bool library_lists(const std::string &path, const std::string &url) {
  int listed = 0;
  // Takes the same steps as ask_library with its arguments swapped; only a return of exactly 1
  // counts as listed.
  capture_stdout([&] { listed = is_in_url_whitelist(url.c_str(), path.c_str()); });
  return listed == 1;
}

// Addresses made from an entry: each '*' filled with one of a few texts,
// behind a web scheme, with a few endings. Many of them match the entry.
std::vector<std::string> addresses_around(const std::string &entry) {
  // The fills include text with a slash, with '@' and with '?', so some samples carry a star's
  // text past the host into a path, a user name or a query.
  static const char *const kFills[] = {"", "a", "www", "x/y", "a.b", "1@evil.net", "?q=1"};
  // The endings probe what follows the entry's text: nothing, slashes, a path, a query, a
  // fragment, a port, a longer host, a user-name form and a backslash.
  static const char *const kEndings[] = {
      "", "/", "//", "/z", "/a/b?c=d#e", "?q", "#f", ":8080", ".evil.net", "@evil.net", "\\x"};
  std::vector<std::string> addresses;
  for (const char *fill : kFills) {
    std::string text;
    for (const char c : entry) {
      if (c == '*')
        text += fill;
      else
        text += c;
    }
    for (const char *ending : kEndings) {
      // Each text and ending is tried with a lowercase https and an uppercase HTTP scheme, giving
      // 7 × 11 × 2 = 154 addresses for every entry.
      addresses.push_back("https://" + text + ending);
      addresses.push_back("HTTP://" + text + ending);
    }
  }
  return addresses;
}

// Each claim of the covered-entry finding, checked against the library: the
// covering entry lists every address of a sample that the covered entry
// lists; where lint finds no cover, an address shows the difference.
TEST(Lint, CoveredEntriesAgreeWithTheMatcher) {
  struct Claim {
    const char *earlier;
    const char *entry;
    // null means lint must report entry as covered by earlier; otherwise lint must not report it,
    // and the library must list this address for entry but not for earlier.
    const char *witness;  // listed by entry, not by earlier; null when covered
  };
  const Claim claims[] = {
      {"*.corp.example/*", "wiki.corp.example", nullptr},
      {"*.corp.example/*", "wiki.corp.example/x", nullptr},
      {"*.corp.example/*", "wiki.corp.example/a*b", nullptr},
      {"*.corp.example/*", "corp.example", nullptr},
      {"*.corp.example/*", "a.b.corp.example/", nullptr},
      {"*.corp.example/*", "user@wiki.corp.example", nullptr},
      {"*.Corp.example/*", "WIKI.corp.example//", nullptr},
      {"*.corp.example:8080/*", "wiki.corp.example:8080/a", nullptr},
      {"intranet.corp/*", "intranet.corp", nullptr},
      {"intranet.corp/*", "intranet.corp/login*", nullptr},
      {"*", "*.example.com", nullptr},
      {"*/*", "x*y", nullptr},
      {"example.com", "EXAMPLE.com/", nullptr},
      {"*.corp.example/*", "wiki.corp.example:8080", "https://wiki.corp.example:8080"},
      {"*.corp.example/*", "wiki.corp.example:8080/x", "https://wiki.corp.example:8080/x"},
      {"*.corp.example/*", "wiki.corp.example?x", "https://wiki.corp.example?x"},
      {"*.corp.example/*", "evil.net?.corp.example", "https://evil.net?.corp.example"},
      {"*.corp.example/*", "evil.net?.corp.example/x", "https://evil.net?.corp.example/x"},
      {"*.corp.example/*", "evil.net#.corp.example/*", "https://evil.net#.corp.example"},
      {"*.corp.example/*", "a.corp.example.corp.example", "https://a.corp.example.corp.example"},
      {"intranet.corp", "intranet.corp/a", "https://intranet.corp/a"},
      {"intranet.corp/*", "intranet.corporate", "https://intranet.corporate"},
      {"example.com/*", "user@example.com", "https://user@example.com"},
      {"wiki.corp.example", "*.corp.example/*", "https://www.corp.example"},
  };
  // The two files are rewritten for each claim, so one claim's entries never reach the next.
  TempDir dir;
  const std::string earlier_path = dir.file("earlier.txt");
  const std::string entry_path = dir.file("entry.txt");
  for (const Claim &c : claims) {
    SCOPED_TRACE(std::string(c.earlier) + " then " + c.entry);
    const LintResult result = lint_text(std::string(c.earlier) + "\n" + c.entry + "\n");
    bool reported = false;
    for (const auto &f : result.findings) {
      // A duplicate is reported with "duplicates" rather than "can never decide"; for example,
      // "EXAMPLE.com/" after "example.com" counts through the second message.
      if (f.line == 2 && f.severity == kError &&
          (f.message.find("can never decide") != std::string::npos ||
           f.message.find("duplicates") != std::string::npos))
        reported = true;
    }
    // Lint must report a cover exactly when the claim has no witness.
    EXPECT_EQ(reported, c.witness == nullptr) << describe(result);
    ASSERT_NO_FATAL_FAILURE(write_file(earlier_path, std::string(c.earlier) + "\n"));
    ASSERT_NO_FATAL_FAILURE(write_file(entry_path, std::string(c.entry) + "\n"));
    if (c.witness != nullptr) {
      // The witness shows the two entries differ, so sampling is skipped for this claim.
      EXPECT_TRUE(library_lists(entry_path, c.witness)) << c.witness;
      EXPECT_FALSE(library_lists(earlier_path, c.witness)) << c.witness;
      continue;
    }
    int listed = 0;
    // Every sampled address that entry lists must also be listed by earlier, which is what "can
    // never decide" asserts.
    for (const std::string &url : addresses_around(c.entry)) {
      if (!library_lists(entry_path, url)) continue;
      ++listed;
      EXPECT_TRUE(library_lists(earlier_path, url)) << url;
    }
    // Keeps a claim from passing only because its sample missed the entry entirely.
    EXPECT_GT(listed, 0) << "no address of the sample is listed by the entry";
  }
}

// What the warnings claim, checked against the redirector's library.
TEST(Lint, WarningsDescribeWhatTheRedirectorDoes) {
  TempDir dir;
  const std::string path = dir.file("list.txt");
  struct Claim {
    const char *entry;
    const char *url;
    bool listed;
  };
  const Claim claims[] = {
      {"example.com #x", "https://example.com", false},
      {"ftp://example.com", "https://example.com", false},
      {"ftp://example.com", "http://ftp://example.com", false},  // the host is "ftp"
      {"example.com*", "https://example.com.evil.net", true},
      {"example.com*", "https://example.com@evil.net", false},  // no '@' behind a listed name
      {"example.com/*", "https://example.com.evil.net", false},
      {"example.com/*", "https://example.com/a", true},
      {"*", "https://anything.net/", true},
      {"*/login", "https://example.com/login", true},
      {"*/login", "https://example.com/app/login", false},
      {"*google*", "https://google.evil.net", true},
      {"10.1.2.*", "https://10.1.2.3.evil.net", false},
      {"wiki.example:443/*", "https://wiki.example:443/x", false},
      {"wiki.example:443/*", "http://wiki.example:443/x", true},
      {"intranet:80", "https://intranet:80", true},
      {"intranet:80", "http://intranet:80", false},
      {"10.1.2.*", "https://10.1.2.1:8080/x", true},
      {"10.*/*", "https://10.1.1.1:8080/x", true},
      {"192.168.1.*:8080/*", "https://192.168.1.3.evil.net:8080/", false},
      {"192.168.1.*:8080/*", "https://192.168.1.3:8081/", false},
      {"exam\x01ple.com", "https://example.com", false},
      {"\xef\xbb\xbf"
       "example.com",
       "https://example.com", false},  // behind a first line
  };
  for (const Claim &c : claims) {
    ASSERT_NO_FATAL_FAILURE(write_file(path, "# first line\n" + std::string(c.entry) + "\n"));
    EXPECT_EQ(ask_library(c.url, path), c.listed) << c.entry << " ~ " << c.url;
  }
}

// The command line, with its output and status.
// lint as a gate: 0 without errors, 1 with errors (or, with --strict,
// warnings), 2 when a file cannot be read, whatever else was found.
TEST(LintCommand, ExitStatusTellsCleanErrorsAndUnreadable) {
  TempDir dir;
  const std::string clean = dir.file("clean.txt");
  const std::string warned = dir.file("warned.txt");
  const std::string wrong = dir.file("wrong.txt");
  ASSERT_NO_FATAL_FAILURE(write_file(clean, "example.com\nexample.com:*/app/*\n"));
  ASSERT_NO_FATAL_FAILURE(write_file(warned, "ok.org\nexample.com*\n"));
  ASSERT_NO_FATAL_FAILURE(write_file(wrong, "*.corp.example/*\nwiki.corp.example\n"));
  const std::string missing = dir.file("missing.txt");
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // Status 2 wins over 1 whichever order the files come in. "--" ends the options, so the argument
  // after it is read as a file.
  const Case cases[] = {
      {{"lint", clean}, 0},
      {{"lint", "--strict", clean}, 0},
      {{"lint", warned}, 0},
      {{"lint", "--strict", warned}, 1},
      {{"lint", "--strict", "--", warned}, 1},
      {{"lint", clean, wrong}, 1},
      {{"lint", missing, clean}, 2},
      {{"lint", wrong, missing}, 2},
      {{"lint", "--strict", warned, dir.path()}, 2},  // a directory opens, but cannot be read
  };
  for (const Case &c : cases) {
    const CliResult r = run_cli(c.args);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args) << "\n" << r.out << r.err;
  }

  // A file without findings prints nothing to either stream.
  CliResult r = run_cli({"lint", clean});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");

  // Findings go to standard output as "file:line: severity: message", in argument order, with each
  // file's findings in line order.
  r = run_cli({"lint", warned, wrong});
  EXPECT_EQ(r.out, warned +
                       ":2: warning: 'example.com*': the trailing '*' also matches other hosts, "
                       "such as example.com.evil.net; write "
                       "example.com/* for this host and its paths\n" +
                       wrong +
                       ":2: error: 'wiki.corp.example' can never decide: the entry on line 1, "
                       "'*.corp.example/*', matches every address it matches\n");

  // The other files are still read, and each problem is named.
  r = run_cli({"lint", missing, wrong, dir.path()});
  // Only wrong.txt's finding is checked on standard output. Standard error must name the missing
  // file and the directory, in argument order.
  EXPECT_NE(r.out.find(wrong + ":2: error"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "webrelay-whitelist: " + missing + ": cannot open: No such file or directory\n" +
                       "webrelay-whitelist: " + dir.path() + " is not a regular file\n");
}

// A list saved with a byte-order mark reads as its author sees it.
TEST(Commands, ReadAFileThatBeginsWithAByteOrderMark) {
  TempDir dir;
  const std::string list = dir.file("list.txt");
  ASSERT_NO_FATAL_FAILURE(write_file(list, "\xef\xbb\xbf*.example.com/*\r\nintranet.corp\r\n"));
  CliResult r = run_cli({"explain", "--whitelist", list}, "https://www.example.com/a\n");
  EXPECT_EQ(r.out, "local " + list + ":1 https://www.example.com/a\n");
  r = run_cli({"lint", "--strict", list});
  // Passing --strict shows that neither the mark nor the CRs draw even a warning.
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
}

TEST(LintCommand, FileWithoutReadPermissionIsUnreadable) {
  if (!testutil::can_use_mount_namespace()) GTEST_SKIP() << "needs root to act as user nobody";
  // Reach::other_users asks for a directory the child can reach; a non-empty unavailable() holds
  // the reason it could not be made.
  TempDir dir(TempDir::Reach::other_users);
  if (!dir.unavailable().empty()) GTEST_SKIP() << dir.unavailable();
  const std::string path = dir.file("secret.txt");
  ASSERT_NO_FATAL_FAILURE(write_file(path, "example.com\n"));
  // Mode 0600 leaves read rights only to the file's owner, so only the mode refuses the child
  // running as nobody.
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  const auto child = testutil::run_in_child(
      [&] {
        // The folder itself is open to nobody: only the file's mode may refuse.
        if (access(dir.path().c_str(), X_OK) != 0) std::exit(3);
        // The child's exit status carries run_cli's status to the parent, which expects 2 for an
        // unreadable file.
        std::exit(run_cli({"lint", path}).status);
      },
      testutil::kNobody);
  ASSERT_TRUE(child.exited);
  EXPECT_EQ(child.status, 2);
}

// What a command prints is its answer: when it cannot be written (a full
// disk), the run has failed, whatever the command found.
TEST(Commands, AnOutputThatCannotBeWrittenIsAFailure) {
  TempDir dir;
  const std::string list = dir.file("list.txt");
  const std::string other = dir.file("other.txt");
  ASSERT_NO_FATAL_FAILURE(write_file(list, "*.example.com/*\nexample.com*\n"));
  ASSERT_NO_FATAL_FAILURE(write_file(other, "intranet.corp\n"));
  // Covers each command that prints: explain with a URL, explain reading addresses from the input,
  // diff, lint and --help.
  const std::vector<std::vector<std::string>> commands = {
      {"explain", "--whitelist", list, "https://www.example.com"},
      {"explain", "--whitelist", list},
      {"diff", list, other},
      {"lint", list},
      {"--help"},
  };
  // args is a copy, so inserting the program name leaves the table alone.
  for (std::vector<std::string> args : commands) {
    args.insert(args.begin(), "webrelay-whitelist");
    std::vector<char *> argv;
    // argv points into args' strings, which live until the end of this iteration, past the call to
    // run.
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string input = "https://www.example.com\n";
    // The commands that read addresses get one from this in-memory stream.
    std::FILE *in = fmemopen(input.data(), input.size(), "r");
    // On Linux, every write to /dev/full fails with "no space left on device". The 'e' in the mode
    // is the glibc close-on-exec flag.
    std::FILE *full = std::fopen("/dev/full", "we");
    if (full == nullptr) GTEST_SKIP() << "/dev/full cannot be opened";
    char *err_text = nullptr;
    std::size_t err_size = 0;
    // Standard error is collected in memory; err_text and err_size become valid once the stream is
    // flushed or closed.
    std::FILE *err = open_memstream(&err_text, &err_size);
    const int status =
        webrelay::whitelist_tool::run(static_cast<int>(args.size()), argv.data(), in, full, err);
    std::fclose(in);
    std::fclose(full);
    std::fclose(err);
    // Read only after fclose, which stores the final buffer in err_text.
    const std::string errors = err_text;
    std::free(err_text);
    // Status 2 is expected whatever the command found, even 0 from --help or 1 from lint's warning
    // under other streams.
    EXPECT_EQ(status, 2) << args[1];
    EXPECT_NE(errors.find("webrelay-whitelist: cannot write the output"), std::string::npos)
        << args[1] << ": " << errors;
  }
}

struct UsageCase {
  const char *name;
  std::vector<std::string> args;
  int status;
  // When null, the stream must be completely empty; otherwise only this part must appear.
  const char *out;  // a part of standard output, or null for none
  const char *err;  // a part of standard error, or null for none
};

// ExplainWithTwoUrls expects a blank line between the two explanations, so "\nURL: -b" checks the
// second one. A refused verdict still exits with 0, as in DashUrlAfterDoubleDash and
// LoneDashIsAnAddress. Usage errors exit with 2, and help and version with 0.
const UsageCase kUsageCases[] = {
    {"NoCommand", {}, 2, nullptr, "a command is required"},
    {"Help", {"--help"}, 0, "explain URL", nullptr},
    {"ExplainHelp",
     {"explain", "--help"},
     0,
     "usage: webrelay-whitelist explain [--] URL",
     nullptr},
    {"LintHelp", {"lint", "--help"}, 0, "Exit status: 0 without errors, 1 with errors", nullptr},
    {"Version", {"--version"}, 0, "webrelay-whitelist " WEBRELAY_VERSION "\n", nullptr},
    {"HelpNamesVersion", {"--help"}, 0, "--version  show the version", nullptr},
    {"ExplainWithoutUrl", {"explain"}, 2, nullptr, "explain needs a URL"},
    {"ExplainWithTwoUrls", {"explain", "--", "-a", "-b"}, 0, "\nURL: -b\n", nullptr},
    {"ExplainWhitelistTwice",
     {"explain", "--whitelist", "a", "--whitelist", "b"},
     2,
     nullptr,
     "--whitelist is given twice"},
    {"StrictIsForLint", {"explain", "--strict", "a"}, 2, nullptr, "unknown option --strict"},
    {"LintUnknownOption", {"lint", "--stricter", "a"}, 2, nullptr, "unknown option --stricter"},
    {"UnknownOption", {"explain", "-x"}, 2, nullptr, "unknown option -x"},
    {"DashUrlAfterDoubleDash", {"explain", "--", "-x"}, 0, "Verdict: refused", nullptr},
    {"LoneDashIsAnAddress", {"explain", "-"}, 0, "URL: -\nVerdict: refused", nullptr},
    {"LintWithoutFiles", {"lint"}, 2, nullptr, "lint needs at least one file"},
    {"UnknownCommand", {"frobnicate"}, 2, nullptr, "unknown command frobnicate"},
    {"DiffHelp", {"diff", "--help"}, 0, "Exit status: 0 when no verdict differs", nullptr},
    {"DiffWithOneFile", {"diff", "a.txt"}, 2, nullptr, "diff takes two files, OLD and NEW"},
    {"DiffWithThreeFiles",
     {"diff", "a.txt", "b.txt", "c.txt"},
     2,
     nullptr,
     "diff takes two files, OLD and NEW"},
    {"WhitelistWithoutFile", {"explain", "--whitelist"}, 2, nullptr, "--whitelist needs a file"},
    {"WhitelistThatCannotBeOpened",
     {"explain", "--whitelist", "/nonexistent/list.txt"},
     2,
     nullptr,
     "/nonexistent/list.txt: cannot open"},
    {"StatsNeedWhitelist",
     {"explain", "--stats", "https://a.net"},
     2,
     nullptr,
     "--stats needs --whitelist FILE"},
    {"FormatNeedsAForm", {"explain", "--whitelist", "a", "--format"}, 2, nullptr, "--format needs"},
    {"UnknownFormat",
     {"diff", "--format", "csv", "a", "b"},
     2,
     nullptr,
     "unknown format csv (text or tsv)"},
    {"FormatIsForTheBatch",
     {"explain", "--whitelist", "a", "--format", "tsv", "https://a.net"},
     2,
     nullptr,
     "--format is for addresses read from standard input"},
    {"FormatNeedsWhitelist",
     {"explain", "--format", "tsv"},
     2,
     nullptr,
     "--format is for addresses read from standard input"},
    {"StatusHelp", {"status", "--help"}, 0, "Exit status: 0 when every list that exists", nullptr},
    {"StatusTakesNoOperand", {"status", "x"}, 2, nullptr, "status takes no operand"},
    {"StatusTakesNoOption", {"status", "--stats"}, 2, nullptr, "unknown option --stats"},
    {"FormatIsNotForLint", {"lint", "--format", "tsv", "a"}, 2, nullptr, "unknown option --format"},
    {"ExplainHelpNamesStatsAndFormat",
     {"explain", "--help"},
     0,
     "--format tsv  one record a line, tab-separated: verdict, file, line, entry,",
     nullptr},
};

std::ostream &operator<<(std::ostream &out, const UsageCase &c) { return out << c.name; }

class UsageTest : public testing::TestWithParam<UsageCase> {};

TEST_P(UsageTest, HelpAndUsageErrors) {
  const UsageCase &c = GetParam();
  const CliResult r = run_cli(c.args);
  // The status is always checked; each stream is then checked for its part, or for being empty.
  EXPECT_EQ(r.status, c.status);
  if (c.out != nullptr) {
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
  }
  if (c.err != nullptr) {
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  if (c.out == nullptr) {
    EXPECT_EQ(r.out, "");
  }
  if (c.err == nullptr) {
    EXPECT_EQ(r.err, "");
  }
  // Whatever gathers the errors of several programs can tell whose they are.
  std::istringstream lines(r.err);
  // Every line of standard error must begin with the program's name and ": ", the help cases
  // included.
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(line.starts_with("webrelay-whitelist: ")) << line;
}

INSTANTIATE_TEST_SUITE_P(All, UsageTest, testing::ValuesIn(kUsageCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Where no entry matches an address, an entry that matches it without its
// path, query and fragment is named, and the entry to write instead.
struct NearMissCase {
  const char *name;
  std::string list;
  std::string url;
  // Compared without its newline, with {list} replaced by the scratch file's path.
  std::string line;  // the "Near miss:" line, {list} for the list's path; empty for none
};

const NearMissCase kNearMissCases[] = {
    {"HostWithAPath", "*.saas-crm.example\n", "https://app.saas-crm.example/login?next=/",
     "Near miss: {list}:1: *.saas-crm.example covers the host (app.saas-crm.example); write "
     "*.saas-crm.example/* to cover its paths"},
    {"EntryWrittenWithASlash", "# x\nHTTPS://Example.com/\n", "https://EXAMPLE.com/a#b",
     "Near miss: {list}:2: HTTPS://Example.com/ covers the host (example.com); write "
     "HTTPS://Example.com/* to cover its paths"},
    {"FragmentBehindASlash", "example.com\n", "https://example.com/#top",
     "Near miss: {list}:1: example.com covers the host (example.com); write example.com/* to "
     "cover its paths"},
    {"OnlySlashesBehindTheHost", "example.com\n", "https://example.com///", ""},
    {"FirstEntryThatCoversTheHost", "other.org\n*.example.com\nwww.example.com\n",
     "https://www.example.com/x",
     "Near miss: {list}:2: *.example.com covers the host (www.example.com); write "
     "*.example.com/* to cover its paths"},
    {"QueryRightBehindTheHost", "example.com\n", "https://example.com?q=1",
     "Near miss: {list}:1: example.com covers the host (example.com), but no entry covers the "
     "rest of the address"},
    // The browser reads the '\\' as '/': remote whatever the entries say.
    {"BackslashBehindTheHost", "example.com\n", "https://example.com\\x", ""},
    {"PortBelongsToTheHost", "example.com\n", "https://example.com:8080/x", ""},
    // https's own port is no port: the browser reads the address without it.
    {"DefaultPortIsNoPort", "wiki.acme-corp.example\n", "https://wiki.acme-corp.example:443/x",
     "Near miss: {list}:1: wiki.acme-corp.example covers the host (wiki.acme-corp.example); "
     "write wiki.acme-corp.example/* to cover its paths"},
    // Without its scheme such a host would read as an option.
    {"HostBeginningWithADash", "-x.example\n", "https://-x.example/a",
     "Near miss: {list}:1: -x.example covers the host (-x.example); write -x.example/* to cover "
     "its paths"},
    {"NothingToCut", "example.com\n", "https://www.example.com", ""},
    {"HostNamedInThePath", "example.com\n", "https://evil.net/example.com", ""},
    {"HostBehindAUserName", "*.example.com\n", "https://www.example.com@evil.net/x", ""},
    // The browser goes to the host "http", for the path "//example.com/".
    {"SchemeLeftInTheAddress", "http\n", "https://http://example.com/",
     "Near miss: {list}:1: http covers the host (http); write http/* to cover its paths"},
    {"RefusedAddress", "*\n", "-x", ""},
    // The browser rewrites such a host: it goes remote, and no entry is
    // offered for it.
    {"HostTheBrowserRewrites", "*.example.com\n", "https://%77ww.example.com/x", ""},
};

std::ostream &operator<<(std::ostream &out, const NearMissCase &c) { return out << c.name; }

class NearMissTest : public testing::TestWithParam<NearMissCase> {};

TEST_P(NearMissTest, NamesTheEntryThatCoversTheHost) {
  const NearMissCase &c = GetParam();
  TempDir dir;
  const std::string list = dir.file("list.txt");
  ASSERT_NO_FATAL_FAILURE(write_file(list, c.list));
  // "--" makes a URL that begins with '-' an address, not an option. Status 0 holds whatever the
  // verdict.
  const CliResult r = run_cli({"explain", "--whitelist", list, "--", c.url});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::size_t at = r.out.find("Near miss: ");
  // The line is taken up to its newline, or left empty when explain names no near miss.
  const std::string line =
      at == std::string::npos ? "" : r.out.substr(at, r.out.find('\n', at) - at);
  EXPECT_EQ(line, replaced(c.line, "{list}", list)) << r.out;
  // A near miss is offered only when no entry decided.
  if (!c.line.empty()) {
    EXPECT_NE(r.out.find("Deciding entry: none\n"), std::string::npos) << r.out;
  }
  // What it says to write is what the library lists.
  const std::size_t write = line.find("; write ");
  if (write == std::string::npos) return;
  const std::size_t begin = write + 8;
  const std::string suggestion = line.substr(begin, line.find(' ', begin) - begin);
  // The list now holds only the suggested entry, so a listing can come from nothing else.
  ASSERT_NO_FATAL_FAILURE(write_file(list, suggestion + "\n"));
  EXPECT_TRUE(ask_library(c.url, list)) << suggestion;
}

INSTANTIATE_TEST_SUITE_P(All, NearMissTest, testing::ValuesIn(kNearMissCases),
                         [](const auto &info) { return std::string(info.param.name); });

// An address whose host the library refuses goes remote whatever an entry
// says, and no entry is offered to list it.
TEST(NearMiss, NoneForAHostTheLibraryRefuses) {
  TempDir dir;
  const std::string list = dir.file("list.txt");
  ASSERT_NO_FATAL_FAILURE(write_file(list, "example.com\n"));
  // A kOnly list is the only list consulted.
  const std::vector<whitelist::List> lists = {{whitelist::ListRole::kOnly, list}};
  whitelist::Decision d = whitelist::decide("https://example.com/x", lists);
  ASSERT_FALSE(d.local());
  // The entry covers the host.
  ASSERT_TRUE(webrelay::whitelist_tool::near_miss(d, lists).has_value());
  // Setting only the flag, after decide, shows that near_miss reads host_refused itself.
  d.host_refused = true;
  EXPECT_FALSE(webrelay::whitelist_tool::near_miss(d, lists).has_value());
}

// A list that takes no part for webrelay (here: others may write it) names
// no entry as a near miss either: what another user arranges suggests
// nothing.
TEST(NearMiss, NoneFromAListThatTakesNoPart) {
  TempDir dir;
  const std::string list = dir.file("URL_Whitelist.txt");
  ASSERT_NO_FATAL_FAILURE(write_file(list, "example.com\n"));
  const std::vector<whitelist::List> lists = {
      {whitelist::ListRole::kIndividual, list,
       whitelist::Trust{dir.path(), fwhub::ListOwners::kUserOrRoot}}};
  // chmod is not masked by the umask. At 0644 the list takes part and covers the host but not
  // "/x", so a near miss is offered. At 0666 others may write it, so it takes no part and offers
  // none.
  for (const mode_t mode : {0644, 0666}) {
    ASSERT_EQ(chmod(list.c_str(), mode), 0);
    const whitelist::Decision d = whitelist::decide("https://example.com/x", lists);
    ASSERT_FALSE(d.local());
    EXPECT_EQ(webrelay::whitelist_tool::near_miss(d, lists).has_value(), mode == 0644) << mode;
  }
}

// explain --whitelist and diff, whole runs: files in a scratch directory
// (written {dir} in arguments and output), addresses on standard input.
struct CommandCase {
  const char *name;
  // Each file is written into the scratch directory before the run; a name may hold a line feed or
  // a backslash.
  std::vector<std::pair<std::string, std::string>> files;  // name, content
  std::vector<std::string> args;
  std::string input;
  int status;
  std::string out;
  // The default of an empty string demands that standard error stay completely empty.
  std::string err = "";  // all of standard error
};

const CommandCase kCommandCases[] = {
    {"ExplainAgainstAnEmptyWhitelist",
     {{"list.txt", ""}},
     {"explain", "--whitelist", "{dir}/list.txt", "https://a.net"},
     "",
     0,
     "URL: https://a.net\n"
     "Normalised URL: a.net\n"
     "Whitelist: {dir}/list.txt (read, no entry matches; 0 entries compared; "
     "sha256:{sha:list.txt})\n"
     "Deciding entry: none\n"
     "Verdict: remote (handed to a running viewer, or fernwatchviewer is started)\n"},
    {"ExplainAgainstAFolder",
     {},
     {"explain", "--whitelist", "{dir}", "https://a.net"},
     "",
     2,
     "",
     "webrelay-whitelist: {dir} is not a regular file\n"},
    {"ExplainEachAddressOfTheInput",
     {{"list.txt", "# test\n*.example.com/*\nintranet.corp\n"}},
     {"explain", "--whitelist", "{dir}/list.txt"},
     "https://www.example.com/a\nhttps://evil.net/?.example.com/\n\nhttps://http://intranet.corp\n"
     "INTRANET.corp\r\n-x\n",
     0,
     "local {dir}/list.txt:2 https://www.example.com/a\n"
     "remote - https://evil.net/?.example.com/\n"
     "remote - https://http://intranet.corp\n"
     "local {dir}/list.txt:3 INTRANET.corp\n"
     "refused - -x\n",
     "webrelay-whitelist: {dir}/list.txt: sha256:{sha:list.txt}\n"
     "webrelay-whitelist: 5 addresses read: 2 local, 2 remote, 1 refused\n"},
    {"ExplainUrlsAgainstOneFile",
     {{"list.txt", "# test\n*.example.com/*\n"}},
     {"explain", "--whitelist", "{dir}/list.txt", "--", "https://www.example.com", "https://a.net"},
     "",
     0,
     "URL: https://www.example.com\n"
     "Normalised URL: www.example.com\n"
     "Whitelist: {dir}/list.txt (read, an entry matches; 1 entry compared; sha256:{sha:list.txt})\n"
     "Deciding entry: {dir}/list.txt:2: *.example.com/* (matches as *.example.com, without its "
     "trailing /*)\n"
     "  '*' took \"www\"\n"
     "Verdict: local (opens in firefox)\n"
     "\n"
     "URL: https://a.net\n"
     "Normalised URL: a.net\n"
     "Whitelist: {dir}/list.txt (read, no entry matches; 1 entry compared; sha256:{sha:list.txt})\n"
     "Deciding entry: none\n"
     "Verdict: remote (handed to a running viewer, or fernwatchviewer is started)\n"},
    {"ExplainShowsWhatEachStarTook",
     {{"list.txt", "*.cdn.*.net/*\n"}},
     {"explain", "--whitelist", "{dir}/list.txt", "https://img.cdn.eu-west.net/a/b.png"},
     "",
     0,
     "URL: https://img.cdn.eu-west.net/a/b.png\n"
     "Normalised URL: img.cdn.eu-west.net/a/b.png\n"
     "Whitelist: {dir}/list.txt (read, an entry matches; 1 entry compared; sha256:{sha:list.txt})\n"
     "Deciding entry: {dir}/list.txt:1: *.cdn.*.net/*\n"
     "  '*' took \"img\"\n"
     "  '*' took \"eu-west\"\n"
     "  '*' took \"a/b.png\"\n"
     "Verdict: local (opens in firefox)\n"},
    {"ExplainSaysWhenTheHostIsNotWrittenAsABrowserContactsIt",
     {{"list.txt", "10.1.2.*\n"}},
     {"explain", "--whitelist", "{dir}/list.txt", "http://10.1.2./"},
     "",
     0,
     "URL: http://10.1.2./\n"
     "Normalised URL: 10.1.2./\n"
     "Deciding: the host, not an entry; no whitelist is consulted\n"
     "Verdict: remote (the host is not written as a browser contacts it)\n"},
    {"DiffShowsTheAddressesWhoseVerdictChanged",
     {{"old.txt", "*.example.com/*\nintranet.corp\n"},
      {"new.txt", "www.example.com/*\nintranet.corp\nnews.org\n"}},
     {"diff", "{dir}/old.txt", "{dir}/new.txt"},
     "https://www.example.com/x\nhttps://shop.example.com\nhttps://intranet.corp\n"
     "https://news.org\nhttps://other.net\n",
     1,
     "https://shop.example.com: local ({dir}/old.txt:1: *.example.com/*) -> remote (no entry)\n"
     "https://news.org: remote (no entry) -> local ({dir}/new.txt:3: news.org)\n",
     "webrelay-whitelist: {dir}/old.txt: sha256:{sha:old.txt}\n"
     "webrelay-whitelist: {dir}/new.txt: sha256:{sha:new.txt}\n"
     "webrelay-whitelist: 5 addresses read: 2 differ\n"},
    {"DiffOfListsThatAgree",
     {{"old.txt", "*.example.com/*\n"},
      {"new.txt", "# the same, written otherwise\nHTTPS://*.Example.com/*\n"}},
     {"diff", "--", "{dir}/old.txt", "{dir}/new.txt"},
     "https://www.example.com/x\nhttps://evil.net/?.example.com/\nhttps://example.com\n",
     0,
     "",
     "webrelay-whitelist: {dir}/old.txt: sha256:{sha:old.txt}\n"
     "webrelay-whitelist: {dir}/new.txt: sha256:{sha:new.txt}\n"
     "webrelay-whitelist: 3 addresses read: 0 differ\n"},
    {"DiffWithAFileThatCannotBeRead",
     {{"old.txt", "example.com\n"}},
     {"diff", "{dir}/old.txt", "{dir}/missing.txt"},
     "https://example.com\n",
     2,
     "",
     "webrelay-whitelist: {dir}/missing.txt: cannot open: No such file or directory\n"},
    {"ExplainTrimsEachAddress",
     {{"list.txt", "example.com\n"}},
     {"explain", "--whitelist", "{dir}/list.txt"},
     "  https://example.com\t\r\n \t \r\n\v\f\n\thttps://example.com/x  \n https://exa mple.com\n",
     0,
     "local {dir}/list.txt:1 https://example.com\n"
     "remote - https://example.com/x\n"
     "remote - https://exa mple.com\n",
     "webrelay-whitelist: {dir}/list.txt: sha256:{sha:list.txt}\n"
     "webrelay-whitelist: 3 addresses read: 1 local, 2 remote\n"},
    {"ExplainOfNoAddress",
     {{"list.txt", "example.com\n"}},
     {"explain", "--whitelist", "{dir}/list.txt", "--format", "text"},
     " \n\n",
     0,
     "",
     "webrelay-whitelist: {dir}/list.txt: sha256:{sha:list.txt}\n"
     "webrelay-whitelist: 0 addresses read: 0 local, 0 remote\n"},
    {"ExplainAsRecords",
     // A field never splits a record: a tab, a CR or a backslash inside an
     // address, a tab inside an entry, a line feed inside a file's name.
     {{"li\nst\\.txt", "# records\nexample.com/*\na.org/x\ty\n"}},
     {"explain", "--whitelist", "{dir}/li\nst\\.txt", "--format", "tsv"},
     "https://example.com/a?b\\c\nhttps://example.com/a\tb\rd\nhttps://a.org/x\ty\n"
     "https://other.net\n-x\n",
     0,
     "local\t{dir}/li\\nst\\\\.txt\t2\texample.com/*\thttps://example.com/a?b\\\\c\n"
     "remote\t\t\t\thttps://example.com/a\\tb\\rd\n"
     "remote\t\t\t\thttps://a.org/x\\ty\n"
     "remote\t\t\t\thttps://other.net\n"
     "refused\t\t\t\t-x\n",
     "webrelay-whitelist: {dir}/li\n"
     "webrelay-whitelist: st\\.txt: sha256:{sha:li\nst\\.txt}\n"
     "webrelay-whitelist: 5 addresses read: 1 local, 3 remote, 1 refused\n"},
    {"ExplainStatsCountTheDecidingEntries",
     // Line 3 is behind line 2 and never decides; line 4 decides nothing of
     // this sample; a remote, a refused address and one cut at 4096 bytes
     // are counted where the decision puts them.
     {{"list.txt", "# stats\n*.example.com/*\nwww.example.com\nunused.org\nintranet.corp\n" +
                       std::string(4094, 'x') + "long.org\n"}},
     {"explain", "--whitelist", "{dir}/list.txt", "--stats"},
     "https://www.example.com\nhttps://example.com/a\nhttps://intranet.corp\nhttps://long.org\n"
     "https://other.net\n-x\n",
     0,
     "local {dir}/list.txt:2 https://www.example.com\n"
     "local {dir}/list.txt:2 https://example.com/a\n"
     "local {dir}/list.txt:5 https://intranet.corp\n"
     "local {dir}/list.txt:6 https://long.org\n"
     "remote - https://other.net\n"
     "refused - -x\n"
     "\n"
     "Addresses decided by each entry of {dir}/list.txt:\n"
     "       2  {dir}/list.txt:2: *.example.com/*\n"
     "       0  {dir}/list.txt:3: www.example.com\n"
     "       0  {dir}/list.txt:4: unused.org\n"
     "       1  {dir}/list.txt:5: intranet.corp\n"
     "       0  {dir}/list.txt:6: " +
         std::string(4094, 'x') +
         "\n"
         "       1  {dir}/list.txt:6 (piece 2): long.org\n"
         "Entries that decided no address: 3 of 6\n"
         "  {dir}/list.txt:3: www.example.com\n"
         "  {dir}/list.txt:4: unused.org\n"
         "  {dir}/list.txt:6: " +
         std::string(4094, 'x') + "\n",
     "webrelay-whitelist: {dir}/list.txt: sha256:{sha:list.txt}\n"
     "webrelay-whitelist: 6 addresses read: 4 local, 1 remote, 1 refused\n"},
    {"StatsRecordsEscapeTheEntry",
     {{"list.txt", "a\\b.org\nc\td.org\n"}},
     {"explain", "--stats", "--format", "tsv", "--whitelist", "{dir}/list.txt"},
     "",
     0,
     "entry\t{dir}/list.txt\t1\ta\\\\b.org\t0\n"
     "entry\t{dir}/list.txt\t2\tc\\td.org\t0\n",
     "webrelay-whitelist: {dir}/list.txt: sha256:{sha:list.txt}\n"
     "webrelay-whitelist: 0 addresses read: 0 local, 0 remote\n"},
    {"ExplainStatsAsRecords",
     {{"list.txt", "*.example.com/*\nunused.org\n"}},
     {"explain", "--stats", "--format", "tsv", "--whitelist", "{dir}/list.txt"},
     "https://www.example.com\nhttps://www.example.com/x\n",
     0,
     "local\t{dir}/list.txt\t1\t*.example.com/*\thttps://www.example.com\n"
     "local\t{dir}/list.txt\t1\t*.example.com/*\thttps://www.example.com/x\n"
     "entry\t{dir}/list.txt\t1\t*.example.com/*\t2\n"
     "entry\t{dir}/list.txt\t2\tunused.org\t0\n",
     "webrelay-whitelist: {dir}/list.txt: sha256:{sha:list.txt}\n"
     "webrelay-whitelist: 2 addresses read: 2 local, 0 remote\n"},
    {"ExplainStatsOfUrlArguments",
     {{"list.txt", "a.org\nb.org\n"}},
     {"explain", "--whitelist", "{dir}/list.txt", "--stats", "--", "https://b.org"},
     "",
     0,
     "URL: https://b.org\n"
     "Normalised URL: b.org\n"
     "Whitelist: {dir}/list.txt (read, an entry matches; 2 entries compared; "
     "sha256:{sha:list.txt})\n"
     "Deciding entry: {dir}/list.txt:2: b.org\n"
     "Verdict: local (opens in firefox)\n"
     "\n"
     "Addresses decided by each entry of {dir}/list.txt:\n"
     "       0  {dir}/list.txt:1: a.org\n"
     "       1  {dir}/list.txt:2: b.org\n"
     "Entries that decided no address: 1 of 2\n"
     "  {dir}/list.txt:1: a.org\n",
     ""},
    {"DiffAsRecords",
     {{"old.txt", "*.example.com/*\n"}, {"new.txt", "www.example.com/*\nnews.org\n"}},
     {"diff", "--format", "tsv", "{dir}/old.txt", "{dir}/new.txt"},
     "https://www.example.com/x\n  https://shop.example.com/a?\\b\t\nhttps://news.org\n",
     1,
     "https://shop.example.com/a?\\\\b\tlocal\t{dir}/old.txt\t1\t*.example.com/*\tremote\t\t\t\n"
     "https://news.org\tremote\t\t\t\tlocal\t{dir}/new.txt\t2\tnews.org\n",
     "webrelay-whitelist: {dir}/old.txt: sha256:{sha:old.txt}\n"
     "webrelay-whitelist: {dir}/new.txt: sha256:{sha:new.txt}\n"
     "webrelay-whitelist: 3 addresses read: 2 differ\n"},
};

std::ostream &operator<<(std::ostream &out, const CommandCase &c) { return out << c.name; }

class CommandTest : public testing::TestWithParam<CommandCase> {};

std::string with_dir(std::string text, const std::string &dir) {
  // 5 is the length of "{dir}". Every occurrence is replaced, with the same restart rule as
  // replaced.
  for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
  return text;
}

// {sha:NAME} stands for the digest of the case's file NAME.
std::string with_digests(std::string text, const CommandCase &c) {
  // The digest is taken from the content the case writes, so a change to a file's text needs no
  // change to the expected output.
  for (const auto &[name, content] : c.files)
    text = replaced(text, "{sha:" + name + "}", fwhub::whitelist::short_sha256(content));
  return text;
}

TEST_P(CommandTest, PrintsAndExitsAsDocumented) {
  const CommandCase &c = GetParam();
  TempDir dir;
  // Every file is written before the run; a failed write ends the case at once.
  for (const auto &[name, content] : c.files) {
    ASSERT_NO_FATAL_FAILURE(write_file(dir.file(name), content));
  }
  std::vector<std::string> args;
  for (const std::string &arg : c.args) args.push_back(with_dir(arg, dir.path()));
  const CliResult r = run_cli(args, c.input);
  // Standard error is printed when the status differs, since it usually says why.
  EXPECT_EQ(r.status, c.status) << r.err;
  // Both streams are compared in full, not as parts.
  EXPECT_EQ(r.out, with_dir(with_digests(c.out, c), dir.path()));
  EXPECT_EQ(r.err, with_dir(with_digests(c.err, c), dir.path()));
}

// Rows are named by their name field.
INSTANTIATE_TEST_SUITE_P(All, CommandTest, testing::ValuesIn(kCommandCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A list named to the tool that is no regular file is refused at once with
// status 2, whatever the command; /dev/null stands for an empty list. Each
// run is a child with an alarm: a command that waits on a FIFO or reads a
// device without end fails the row instead of holding up the suite.
enum class NamedKind { kFifo, kFolder, kSocket, kEndlessDevice, kDevNull };

struct NamedListCase {
  const char *name;
  NamedKind kind;
  // Placeholders are expanded in every argument before the run.
  std::vector<std::string> args;  // {list} is the list, {good} a regular one
  std::string input;
  int status;
  // For a row with status 2, standard error is checked separately, for exactly one line naming
  // {list}.
  std::string out;  // when refused: empty, and the error names {list}
};

// Refused rows expect status 2 and no standard output. In the /dev/null rows it reads as an empty
// list: in DiffFromDevNull only a.net/x changes, because b.net stays remote under both lists and
// is not printed.
const NamedListCase kNamedListCases[] = {
    {"LintFifo", NamedKind::kFifo, {"lint", "{list}"}, "", 2, ""},
    {"LintFolder", NamedKind::kFolder, {"lint", "{good}", "{list}"}, "", 2, ""},
    {"LintSocket", NamedKind::kSocket, {"lint", "{list}"}, "", 2, ""},
    {"LintEndlessDevice", NamedKind::kEndlessDevice, {"lint", "{list}"}, "", 2, ""},
    {"ExplainFifo",
     NamedKind::kFifo,
     {"explain", "--whitelist", "{list}", "https://a.net"},
     "",
     2,
     ""},
    {"ExplainEndlessDevice",
     NamedKind::kEndlessDevice,
     {"explain", "--whitelist", "{list}", "https://a.net"},
     "",
     2,
     ""},
    {"ExplainStatsFifo",
     NamedKind::kFifo,
     {"explain", "--whitelist", "{list}", "--stats"},
     "https://a.net\n",
     2,
     ""},
    {"DiffOldFifo", NamedKind::kFifo, {"diff", "{list}", "{good}"}, "https://a.net\n", 2, ""},
    {"DiffNewSocket", NamedKind::kSocket, {"diff", "{good}", "{list}"}, "https://a.net\n", 2, ""},
    {"DiffNewFolder", NamedKind::kFolder, {"diff", "{good}", "{list}"}, "https://a.net\n", 2, ""},
    // A first deployment: /dev/null is the list in force.
    {"DiffFromDevNull",
     NamedKind::kDevNull,
     {"diff", "{list}", "{good}"},
     "https://a.net/x\nhttps://b.net\n",
     1,
     "https://a.net/x: remote (no entry) -> local ({good}:1: a.net/*)\n"},
    {"LintDevNull", NamedKind::kDevNull, {"lint", "--strict", "{list}"}, "", 0, ""},
    {"ExplainDevNull",
     NamedKind::kDevNull,
     {"explain", "--whitelist", "{list}"},
     "https://a.net\n",
     0,
     "remote - https://a.net\n"},
};

std::ostream &operator<<(std::ostream &out, const NamedListCase &c) { return out << c.name; }

class NamedListTest : public testing::TestWithParam<NamedListCase> {
 protected:
  // The list of the row's kind, made in dir_ where it is the test's own.
  std::string make_list() {
    // The FIFO, the folder and the socket are made at this path; /dev/zero and /dev/null are
    // returned as they are, and nothing is made.
    const std::string path = dir_.file("list");
    switch (GetParam().kind) {
      case NamedKind::kFifo: EXPECT_EQ(mkfifo(path.c_str(), 0600), 0); break;
      case NamedKind::kFolder: EXPECT_EQ(mkdir(path.c_str(), 0700), 0); break;
      case NamedKind::kSocket: {
        // The descriptor stays in socket_ until the destructor, so the socket file remains bound
        // for the whole run.
        socket_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path must leave room for the terminating zero; copying at most size - 1 bytes into
        // the zeroed address keeps it terminated.
        EXPECT_LT(path.size(), sizeof address.sun_path);
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        // bind creates the socket file at the path. If socket() failed, socket_ is -1 and bind
        // fails too, and EXPECT reports it.
        EXPECT_EQ(bind(socket_, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        break;
      }
      case NamedKind::kEndlessDevice: return "/dev/zero";
      case NamedKind::kDevNull: return "/dev/null";
    }
    return path;
  }
  ~NamedListTest() override {
    // Closes only a descriptor that make_list opened; -1 means none.
    if (socket_ >= 0) close(socket_);
  }
  TempDir dir_;
  int socket_ = -1;
};

TEST_P(NamedListTest, IsRefusedAtOnceUnlessDevNull) {
  const NamedListCase &c = GetParam();
  const std::string list = make_list();
  const std::string good = dir_.file("good.txt");
  ASSERT_NO_FATAL_FAILURE(write_file(good, "a.net/*\n"));
  // A FIFO path is used only as an argument here; nothing in the parent opens it, so the parent
  // never blocks on it.
  const auto expand = [&](std::string text) {
    return replaced(replaced(text, "{list}", list), "{good}", good);
  };
  std::vector<std::string> args;
  for (const std::string &arg : c.args) args.push_back(expand(arg));
  const auto child = testutil::run_in_child([&] {
    // SIGALRM's default action ends the child after 10 seconds, so a hung read shows as
    // child.exited being false, with its signal.
    alarm(10);
    const CliResult r = run_cli(args, c.input);
    // The child writes the status, a line feed, standard output, a zero byte and standard error.
    // The parent splits at the first line feed and the first zero byte. For example,
    // "2\n\0webrelay-whitelist: ..." gives status "2", empty output, and the error text.
    std::printf("%d\n%s%c%s", r.status, r.out.c_str(), '\0', r.err.c_str());
  });
  ASSERT_TRUE(child.exited) << "the command did not end (signal " << child.signal << ")";
  const std::size_t status_end = child.output.find('\n');
  const std::size_t out_end = child.output.find('\0');
  ASSERT_NE(out_end, std::string::npos) << child.output;
  EXPECT_EQ(child.output.substr(0, status_end), std::to_string(c.status));
  EXPECT_EQ(child.output.substr(status_end + 1, out_end - status_end - 1), expand(c.out));
  const std::string err = child.output.substr(out_end + 1);
  // A refused row must have exactly one error line, naming the list as given, even when another
  // file was named before it.
  if (c.status == 2) {
    EXPECT_EQ(err, "webrelay-whitelist: " + list + " is not a regular file\n");
  } else {
    // Other rows, such as /dev/null, a character device, must never be called not a regular file.
    EXPECT_EQ(err.find("not a regular file"), std::string::npos) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(All, NamedListTest, testing::ValuesIn(kNamedListCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
