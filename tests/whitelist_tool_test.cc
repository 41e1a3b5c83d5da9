// webrelay-whitelist: explain agrees with the redirector, lint finds what it
// promises, and the command line keeps its exit statuses.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "explain.h"
#include "lint.h"
#include "route.h"
#include "support.h"
#include "test_util.h"

namespace {

using testutil::capture_stdout;
using testutil::TempDir;
using testutil::write_file;
using webrelay::whitelist_tool::explain;
using webrelay::whitelist_tool::Explanation;

// What the redirector's library answers for url and one file, and the last
// entry it printed (the deciding one when it answers 1).
struct LibraryAnswer {
  bool listed = false;
  std::string last_entry;
};

LibraryAnswer ask_library(const std::string &url, const std::string &path) {
  LibraryAnswer answer;
  const std::string output = capture_stdout([&] {
    answer.listed = file_exists(path.c_str()) && is_in_url_whitelist(url.c_str(), path.c_str());
  });
  const std::string marker = "Read line from whitelist: ";
  const std::size_t at = output.rfind(marker);
  if (at != std::string::npos)
    answer.last_entry =
        output.substr(at + marker.size(), output.find('\n', at) - at - marker.size());
  return answer;
}

// Entries and addresses crossed with each other: explain must answer as the
// library for every pair, and name the entry the library stopped at.
const char *const kEntries[] = {
    "example.com",
    "example.com/*",
    "*.example.com",
    "*.example.com/*",
    "example.com*",
    "www.*.example.com",
    "a*b",
    "*.com",
    "ftp://example.com",
    "HTTPS://EXAMPLE.COM/",
    "http://https://example.com",
    "example.com//",
    "example.com #x",
    "example.com/*/x",
    "*",
    "**",
    "example.com:8080",
    "*example*",
    "https://",
    "/",
    "example.com/a*/c",
    "*/*",
    "x*y*z",
};
const char *const kUrls[] = {
    "https://Example.COM/",
    "https://example.com///",
    "https://example.com/index.html",
    "https://www.example.com",
    "http://example.com",
    "http://example.com/a/b?c=d",
    "http://example.community",
    "https://a.b.example.com",
    "https://wwwexample.com",
    "https://a.example.com.example.com",
    "https://example.com/path",
    "abab",
    "https://a.com.b.com",
    "https://example.com:8080/x",
    "http://",
    "https://example.com.evil.net",
    "https://example.com@evil.net",
    "ftp://example.com",
    "https://http://example.com",
    "https://example.com/a/b/c",
    "",
    "https://xayaz",
    "https://example.com #x",
};

TEST(Explain, AgreesWithTheLibraryOnEveryEntryAndAddress) {
  TempDir dir;
  const std::string path = dir.file("list.txt");
  int listed = 0;
  for (const char *entry : kEntries) {
    ASSERT_NO_FATAL_FAILURE(write_file(path, std::string("# a comment\n\n") + entry + "\n"));
    for (const char *url : kUrls) {
      const LibraryAnswer library = ask_library(url, path);
      const Explanation e = explain(url, path, std::nullopt);
      ASSERT_EQ(e.local(), library.listed) << "entry '" << entry << "' url '" << url << "'";
      if (!library.listed) continue;
      ++listed;
      EXPECT_EQ(e.deciding->line, 3) << entry;
      EXPECT_EQ(e.deciding->written, entry);
      EXPECT_EQ(e.deciding->normalized, library.last_entry) << entry << " ~ " << url;
    }
  }
  // Both answers occur often enough for the comparison to mean something.
  EXPECT_GT(listed, 40);
  EXPECT_LT(listed, 300);
}

struct ExplainCase {
  const char *name;
  std::optional<std::string> common;      // content, or none for no file
  std::optional<std::string> individual;  // content, or none for no file
  const char *url;
  int deciding_file;  // 0 none, 1 common, 2 individual
  int deciding_line;
  bool second_attempt;
};

const ExplainCase kExplainCases[] = {
    {"NoFiles", std::nullopt, std::nullopt, "https://example.com", 0, 0, false},
    {"CommonDecides", "a.org\nexample.com/*\n", "example.com\n", "https://example.com/x", 1, 2,
     false},
    {"IndividualWhenCommonMisses", "a.org\n", "# mine\n\nb.org\nexample.com\n",
     "https://EXAMPLE.com/", 2, 4, false},
    {"IndividualWithoutCommon", std::nullopt, "example.com\n", "example.com", 2, 1, false},
    {"FirstOfSeveralMatches", "*.org\nx.org\n*\n", std::nullopt, "http://x.org", 1, 1, false},
    {"SecondAttempt", "*.example.com/*\n", std::nullopt, "https://www.example.com", 1, 1, true},
    {"CrLfLines", "a.org\r\nb.org\r\nexample.com\r\n", std::nullopt, "https://example.com", 1, 3,
     false},
    {"NulByteInALine", std::string("x\0y\nexample.com\n", 16), std::nullopt, "https://example.com",
     1, 2, false},
    {"CommentIsNoEntry", "#example.com\n  # example.com\n", std::nullopt, "https://example.com", 0,
     0, false},
    {"NothingMatches", "a.org\n", "b.org\n", "https://example.com", 0, 0, false},
    {"HostStarStaysInTheHost", "*.example.com/*\n", std::nullopt, "https://evil.net/?.example.com/",
     0, 0, false},
    {"OneWebSchemeOnly", "intranet.corp\n", std::nullopt, "https://http://intranet.corp", 0, 0,
     false},
};

std::ostream &operator<<(std::ostream &out, const ExplainCase &c) { return out << c.name; }

class ExplainTest : public testing::TestWithParam<ExplainCase> {};

TEST_P(ExplainTest, NamesTheEntryTheRedirectorGoesBy) {
  const ExplainCase &c = GetParam();
  TempDir dir;
  const std::string common = dir.file("common.txt");
  const std::string individual = dir.file("individual.txt");
  if (c.common) {
    ASSERT_NO_FATAL_FAILURE(write_file(common, *c.common));
  }
  if (c.individual) {
    ASSERT_NO_FATAL_FAILURE(write_file(individual, *c.individual));
  }

  const Explanation e = explain(c.url, common, individual);
  const bool library = ask_library(c.url, common).listed || ask_library(c.url, individual).listed;
  EXPECT_EQ(e.local(), library);
  EXPECT_EQ(e.local(), c.deciding_file != 0);
  ASSERT_EQ(e.files.size(), 2u);
  if (c.deciding_file == 0) {
    EXPECT_FALSE(e.deciding.has_value());
    return;
  }
  ASSERT_TRUE(e.deciding.has_value());
  EXPECT_EQ(e.deciding->path, c.deciding_file == 1 ? common : individual);
  EXPECT_EQ(e.deciding->line, c.deciding_line);
  EXPECT_EQ(e.deciding->second_attempt, c.second_attempt);
  using Status = webrelay::whitelist_tool::ConsultedFile::Status;
  // The individual list is not read once the common one matched.
  if (c.deciding_file == 1) {
    EXPECT_EQ(e.files[1].status, Status::kNotConsulted);
  }
}

INSTANTIATE_TEST_SUITE_P(All, ExplainTest, testing::ValuesIn(kExplainCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Explain, FindsTheEntryInTheSecondPieceOfALongLine) {
  TempDir dir;
  const std::string path = dir.file("list.txt");
  ASSERT_NO_FATAL_FAILURE(
      write_file(path, "a.org\n" + std::string(4094, 'x') + "example.com\nb.org\n"));
  const Explanation e = explain("https://example.com", path, std::nullopt);
  ASSERT_TRUE(e.deciding.has_value());
  EXPECT_TRUE(ask_library("https://example.com", path).listed);
  EXPECT_EQ(e.deciding->line, 2);
  EXPECT_EQ(e.deciding->piece, 1);
  EXPECT_EQ(e.deciding->written, "example.com");
}

TEST(Explain, CutsTheAddressAsTheRedirectorDoes) {
  TempDir dir;
  const std::string path = dir.file("list.txt");
  // Listed only when the address is cut to its first 4096 bytes.
  const std::string kept = "https://example.com/" + std::string(4096 - 20, 'a');
  ASSERT_NO_FATAL_FAILURE(write_file(path, kept.substr(8) + "\n"));
  const Explanation e = explain(kept + "/more", path, std::nullopt);
  EXPECT_TRUE(e.cut);
  EXPECT_EQ(e.url, kept);
  EXPECT_TRUE(e.local());
}

TEST(Explain, PrintsUrlFilesEntryAndVerdict) {
  TempDir dir;
  const std::string common = dir.file("common.txt");
  const std::string individual = dir.file("individual.txt");
  ASSERT_NO_FATAL_FAILURE(write_file(individual, "# mine\nother.org\n*.Example.com/*\n"));
  const std::string output = capture_stdout(
      [&] { print_explanation(explain("HTTPS://WWW.Example.com", common, individual), stdout); });
  EXPECT_EQ(output,
            "URL: HTTPS://WWW.Example.com\n"
            "Normalised URL: www.example.com\n"
            "Common whitelist: " +
                common +
                " (not readable, takes no part)\n"
                "Individual whitelist: " +
                individual +
                " (read, an entry matches; 2 entries compared)\n"
                "Deciding entry: " +
                individual +
                ":3: *.Example.com/* (matches as *.example.com, without its trailing /*)\n"
                "  '*' took \"www\"\n"
                "Verdict: local (opens in firefox)\n");

  const std::string remote = capture_stdout(
      [&] { print_explanation(explain("https://a.net", common, std::nullopt), stdout); });
  EXPECT_NE(remote.find("Individual whitelist: none, HOME is not set\n"), std::string::npos);
  EXPECT_NE(remote.find("Deciding entry: none\nVerdict: remote"), std::string::npos);
}

TEST(Explain, RefusesAnAddressThatBeginsWithADash) {
  TempDir dir;
  const std::string path = dir.file("list.txt");
  ASSERT_NO_FATAL_FAILURE(write_file(path, "*\n"));
  const Explanation e = explain("--kiosk", path, std::nullopt);
  EXPECT_TRUE(e.refused);
  EXPECT_FALSE(e.local());
}

// The real paths: the common whitelist below /etc and the one below HOME,
// against the redirector's own decision.
TEST(Explain, UsesTheRedirectorsWhitelistPaths) {
  if (!testutil::can_use_mount_namespace())
    GTEST_SKIP() << "needs root for a private /etc/webrelay";
  TempDir home;
  const auto child = testutil::run_in_child([&] {
    if (!testutil::enter_private_etc_webrelay()) std::_Exit(3);
    testutil::ScopedEnv env("HOME", home.path().c_str());
    mkdir((home.path() + "/.vnc").c_str(), 0700);
    testutil::write_file(webrelay::kCommonWhitelistPath, "common.org\n");
    testutil::write_file(home.path() + "/.vnc/URL_Whitelist.txt", "mine.org/*\n");
    for (const char *url : {"https://common.org", "https://mine.org/x", "https://else.org"}) {
      const std::string output = capture_stdout([&] {
        char program[] = "webrelay-whitelist", command[] = "explain";
        std::string argument = url;
        char *argv[] = {program, command, argument.data(), nullptr};
        webrelay::whitelist_tool::run(3, argv, stdout, stderr);
      });
      bool redirector = false;
      capture_stdout([&] {
        redirector = webrelay::is_whitelisted(url, webrelay::get_individual_whitelist_path());
      });
      std::printf("%s %s %d\n", url,
                  output.find("Verdict: local") != std::string::npos ? "local" : "remote",
                  redirector ? 1 : 0);
    }
  });
  ASSERT_TRUE(child.exited);
  ASSERT_NE(child.status, 3) << "cannot make a private /etc/webrelay";
  EXPECT_EQ(child.output,
            "https://common.org local 1\n"
            "https://mine.org/x local 1\n"
            "https://else.org remote 0\n");
}

// ---- lint ---------------------------------------------------------------

struct Expected {
  int line;
  const char *text;  // a part of the message
};

struct LintCase {
  const char *name;
  std::string content;
  std::vector<Expected> warnings;
};

const LintCase kLintCases[] = {
    {"Clean", "# comment\n\n  example.com\n*.example.com/*\nexample.com/a#frag\n", {}},
    {"CommentBehindEntry",
     "example.com #x\nexample.com\t# mine\n",
     {{1, "'#' starts a comment only at the beginning of a line"},
      {2, "'#' starts a comment only at the beginning of a line"}}},
    {"ForeignScheme",
     "ftp://example.com\nHTTP://HTTPS://example.com\n*://example.com\n",
     {{1, "the scheme ftp:// is neither http:// nor https://"},
      {2, "the entry keeps https://"},
      {3, "the scheme *:// is neither"}}},
    {"SchemeInThePathIsFine", "example.com/go?to=https://x.org\n", {}},
    {"InnerBlank",
     "exa mple.com\nexample.com/a\tb\n",
     {{1, "'exa mple.com' holds a blank"}, {2, "holds a blank"}}},
    {"LongLine",
     "a.org\n" + std::string(4094, 'x') + "y\nb.org\n",
     {{2, "the line is longer than 4094 bytes"}}},
    {"LongComment", "#" + std::string(5000, 'c') + "\n", {{1, "the line is longer than 4094"}}},
    {"LineOfExactlyOnePiece", std::string(4094, 'x') + "\r\n" + std::string(4093, 'y') + "\n", {}},
    {"Duplicates",
     "example.com\na.org\nEXAMPLE.com/\nhttps://example.com\n",
     {{3, "duplicates the entry on line 1"}, {4, "duplicates the entry on line 1"}}},
    {"LoneStar",
     "*\nhttps://**/\n*/*\n",
     {{1, "matches every address"}, {2, "matches every address"}, {3, "matches every address"}}},
    {"TrailingStarOpensOtherHosts",
     "example.com*\n*.example.com*/*\n",
     {{1,
       "also matches other hosts, such as example.com.evil.net; write example.com/* for this "
       "host"},
      {2, "write *.example.com/* for this host"}}},
    {"TrailingStarBehindAPathIsFine", "example.com/*\nexample.com/docs*\n", {}},
    {"HostStarInFrontOfPathQueryOrFragment",
     "*/login\n*?ref=mail\nwww.*#top\n",
     {{1,
       "'*/login': the '*' in front of /login stays inside the host and no longer reaches "
       "into the path, query or fragment; /login matches only right behind the host"},
      {2, "the '*' in front of ?ref=mail stays inside the host"},
      {3, "the '*' in front of #top stays inside the host"}}},
    {"HostStarInFrontOfAHostNameIsFine",
     "*.example.com/login\n*example.com/*\n*:8080/x\nexample.com/*/login\n",
     {}},
};

std::ostream &operator<<(std::ostream &out, const LintCase &c) { return out << c.name; }

class LintTest : public testing::TestWithParam<LintCase> {};

TEST_P(LintTest, WarnsWithLineNumbers) {
  const LintCase &c = GetParam();
  TempDir dir;
  const std::string path = dir.file("list.txt");
  ASSERT_NO_FATAL_FAILURE(write_file(path, c.content));
  std::FILE *file = std::fopen(path.c_str(), "r");
  ASSERT_NE(file, nullptr);
  const auto result = webrelay::whitelist_tool::lint_stream(file);
  std::fclose(file);
  EXPECT_FALSE(result.read_error);
  std::string all;
  for (const auto &w : result.warnings) all += std::to_string(w.line) + ": " + w.message + "\n";
  ASSERT_EQ(result.warnings.size(), c.warnings.size()) << all;
  for (std::size_t i = 0; i < c.warnings.size(); ++i) {
    EXPECT_EQ(result.warnings[i].line, c.warnings[i].line) << all;
    EXPECT_NE(result.warnings[i].message.find(c.warnings[i].text), std::string::npos)
        << "expected '" << c.warnings[i].text << "' in:\n"
        << all;
  }
}

INSTANTIATE_TEST_SUITE_P(All, LintTest, testing::ValuesIn(kLintCases),
                         [](const auto &info) { return std::string(info.param.name); });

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
      {"ftp://example.com", "http://ftp://example.com", true},  // no web address
      {"example.com*", "https://example.com.evil.net", true},
      {"example.com*", "https://example.com@evil.net", false},  // no '@' behind a listed name
      {"example.com/*", "https://example.com.evil.net", false},
      {"example.com/*", "https://example.com/a", true},
      {"*", "https://anything.net/", true},
      {"*/login", "https://example.com/login", true},
      {"*/login", "https://example.com/app/login", false},
  };
  for (const Claim &c : claims) {
    ASSERT_NO_FATAL_FAILURE(write_file(path, std::string(c.entry) + "\n"));
    EXPECT_EQ(ask_library(c.url, path).listed, c.listed) << c.entry << " ~ " << c.url;
  }
}

// The command line, with its output and status.
struct CliResult {
  int status;
  std::string out;
  std::string err;
};

CliResult run_cli(std::vector<std::string> args, std::string input = "") {
  args.insert(args.begin(), "webrelay-whitelist");
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char *out_text = nullptr, *err_text = nullptr;
  std::size_t out_size = 0, err_size = 0;
  static char empty[1];
  std::FILE *in = fmemopen(input.empty() ? empty : input.data(), input.size(), "r");
  std::FILE *out = open_memstream(&out_text, &out_size);
  std::FILE *err = open_memstream(&err_text, &err_size);
  const int status =
      webrelay::whitelist_tool::run(static_cast<int>(args.size()), argv.data(), in, out, err);
  std::fclose(in);
  std::fclose(out);
  std::fclose(err);
  CliResult result{status, out_text, err_text};
  std::free(out_text);
  std::free(err_text);
  return result;
}

TEST(LintCommand, ExitStatusTellsCleanWarningsAndUnreadable) {
  TempDir dir;
  const std::string clean = dir.file("clean.txt");
  const std::string noisy = dir.file("noisy.txt");
  ASSERT_NO_FATAL_FAILURE(write_file(clean, "example.com\n"));
  ASSERT_NO_FATAL_FAILURE(write_file(noisy, "ok.org\nexample.com*\n"));

  CliResult r = run_cli({"lint", clean});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");

  r = run_cli({"lint", clean, noisy});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind(noisy + ":2: warning: 'example.com*': the trailing '*'", 0), 0u) << r.out;

  // An unreadable file wins over warnings, and the other files are still read.
  r = run_cli({"lint", dir.file("missing.txt"), noisy});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find(noisy + ":2: warning"), std::string::npos);
  EXPECT_NE(r.err.find(dir.file("missing.txt") + ": cannot open"), std::string::npos);

  r = run_cli({"lint", dir.path()});  // a directory opens but cannot be read
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
}

TEST(LintCommand, FileWithoutReadPermissionIsUnreadable) {
  if (!testutil::can_use_mount_namespace()) GTEST_SKIP() << "needs root to act as user nobody";
  TempDir dir(TempDir::Reach::other_users);
  if (!dir.unavailable().empty()) GTEST_SKIP() << dir.unavailable();
  const std::string path = dir.file("secret.txt");
  ASSERT_NO_FATAL_FAILURE(write_file(path, "example.com\n"));
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  const auto child = testutil::run_in_child(
      [&] {
        // The folder itself is open to nobody: only the file's mode may refuse.
        if (access(dir.path().c_str(), X_OK) != 0) std::exit(3);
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
  const std::vector<std::vector<std::string>> commands = {
      {"explain", "--whitelist", list, "https://www.example.com"},
      {"explain", "--whitelist", list},
      {"diff", list, other},
      {"lint", list},
      {"--help"},
  };
  for (std::vector<std::string> args : commands) {
    args.insert(args.begin(), "webrelay-whitelist");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string input = "https://www.example.com\n";
    std::FILE *in = fmemopen(input.data(), input.size(), "r");
    std::FILE *full = std::fopen("/dev/full", "we");
    if (full == nullptr) GTEST_SKIP() << "/dev/full cannot be opened";
    char *err_text = nullptr;
    std::size_t err_size = 0;
    std::FILE *err = open_memstream(&err_text, &err_size);
    const int status =
        webrelay::whitelist_tool::run(static_cast<int>(args.size()), argv.data(), in, full, err);
    std::fclose(in);
    std::fclose(full);
    std::fclose(err);
    const std::string errors = err_text;
    std::free(err_text);
    EXPECT_EQ(status, 2) << args[1];
    EXPECT_NE(errors.find("webrelay-whitelist: cannot write the output"), std::string::npos)
        << args[1] << ": " << errors;
  }
}

struct UsageCase {
  const char *name;
  std::vector<std::string> args;
  int status;
  const char *out;  // a part of standard output, or null for none
  const char *err;  // a part of standard error, or null for none
};

const UsageCase kUsageCases[] = {
    {"NoCommand", {}, 2, nullptr, "a command is required"},
    {"Help", {"--help"}, 0, "explain URL", nullptr},
    {"ExplainHelp",
     {"explain", "--help"},
     0,
     "usage: webrelay-whitelist explain [--] URL",
     nullptr},
    {"LintHelp", {"lint", "--help"}, 0, "Exit status: 0 when every file is clean, 1 when", nullptr},
    {"ExplainWithoutUrl", {"explain"}, 2, nullptr, "explain takes exactly one URL"},
    {"ExplainWithTwoUrls", {"explain", "a", "b"}, 2, nullptr, "explain takes exactly one URL"},
    {"UnknownOption", {"explain", "-x"}, 2, nullptr, "unknown option -x"},
    {"DashUrlAfterDoubleDash", {"explain", "--", "-x"}, 0, "Verdict: refused", nullptr},
    {"LintWithoutFiles", {"lint"}, 2, nullptr, "lint needs at least one file"},
    {"UnknownCommand", {"frobnicate"}, 2, nullptr, "unknown command frobnicate"},
    {"DiffHelp", {"diff", "--help"}, 0, "Exit status: 0 when no verdict differs", nullptr},
    {"DiffWithOneFile", {"diff", "a.txt"}, 2, nullptr, "diff takes two files, OLD and NEW"},
    {"WhitelistWithoutFile", {"explain", "--whitelist"}, 2, nullptr, "--whitelist needs a file"},
    {"WhitelistThatCannotBeOpened",
     {"explain", "--whitelist", "/nonexistent/list.txt"},
     2,
     nullptr,
     "/nonexistent/list.txt: cannot open"},
};

std::ostream &operator<<(std::ostream &out, const UsageCase &c) { return out << c.name; }

class UsageTest : public testing::TestWithParam<UsageCase> {};

TEST_P(UsageTest, HelpAndUsageErrors) {
  const UsageCase &c = GetParam();
  const CliResult r = run_cli(c.args);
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
}

INSTANTIATE_TEST_SUITE_P(All, UsageTest, testing::ValuesIn(kUsageCases),
                         [](const auto &info) { return std::string(info.param.name); });

// explain --whitelist and diff, whole runs: files in a scratch directory
// (written {dir} in arguments and output), addresses on standard input.
struct CommandCase {
  const char *name;
  std::vector<std::pair<const char *, const char *>> files;  // name, content
  std::vector<std::string> args;
  std::string input;
  int status;
  std::string out;
};

const CommandCase kCommandCases[] = {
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
     "refused - -x\n"},
    {"ExplainUrlsAgainstOneFile",
     {{"list.txt", "# test\n*.example.com/*\n"}},
     {"explain", "--whitelist", "{dir}/list.txt", "--", "https://www.example.com", "https://a.net"},
     "",
     0,
     "URL: https://www.example.com\n"
     "Normalised URL: www.example.com\n"
     "Whitelist: {dir}/list.txt (read, an entry matches; 1 entry compared)\n"
     "Deciding entry: {dir}/list.txt:2: *.example.com/* (matches as *.example.com, without its "
     "trailing /*)\n"
     "  '*' took \"www\"\n"
     "Verdict: local (opens in firefox)\n"
     "\n"
     "URL: https://a.net\n"
     "Normalised URL: a.net\n"
     "Whitelist: {dir}/list.txt (read, no entry matches; 1 entry compared)\n"
     "Deciding entry: none\n"
     "Verdict: remote (handed to a running viewer, or fernwatchviewer is started)\n"},
    {"ExplainShowsWhatEachStarTook",
     {{"list.txt", "*.cdn.*.net/*\n"}},
     {"explain", "--whitelist", "{dir}/list.txt", "https://img.cdn.eu-west.net/a/b.png"},
     "",
     0,
     "URL: https://img.cdn.eu-west.net/a/b.png\n"
     "Normalised URL: img.cdn.eu-west.net/a/b.png\n"
     "Whitelist: {dir}/list.txt (read, an entry matches; 1 entry compared)\n"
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
     "Whitelist: {dir}/list.txt (not consulted, the host is not written as a browser contacts "
     "it)\n"
     "Deciding entry: none, the host is not written as a browser contacts it\n"
     "Verdict: remote (handed to a running viewer, or fernwatchviewer is started)\n"},
    {"DiffShowsTheAddressesWhoseVerdictChanged",
     {{"old.txt", "*.example.com/*\nintranet.corp\n"},
      {"new.txt", "www.example.com/*\nintranet.corp\nnews.org\n"}},
     {"diff", "{dir}/old.txt", "{dir}/new.txt"},
     "https://www.example.com/x\nhttps://shop.example.com\nhttps://intranet.corp\n"
     "https://news.org\nhttps://other.net\n",
     1,
     "https://shop.example.com: local ({dir}/old.txt:1: *.example.com/*) -> remote (no entry)\n"
     "https://news.org: remote (no entry) -> local ({dir}/new.txt:3: news.org)\n"},
    {"DiffOfListsThatAgree",
     {{"old.txt", "*.example.com/*\n"},
      {"new.txt", "# the same, written otherwise\nHTTPS://*.Example.com/*\n"}},
     {"diff", "--", "{dir}/old.txt", "{dir}/new.txt"},
     "https://www.example.com/x\nhttps://evil.net/?.example.com/\nhttps://example.com\n",
     0,
     ""},
    {"DiffWithAFileThatCannotBeRead",
     {{"old.txt", "example.com\n"}},
     {"diff", "{dir}/old.txt", "{dir}/missing.txt"},
     "https://example.com\n",
     2,
     ""},
};

std::ostream &operator<<(std::ostream &out, const CommandCase &c) { return out << c.name; }

class CommandTest : public testing::TestWithParam<CommandCase> {};

std::string with_dir(std::string text, const std::string &dir) {
  for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
  return text;
}

TEST_P(CommandTest, PrintsAndExitsAsDocumented) {
  const CommandCase &c = GetParam();
  TempDir dir;
  for (const auto &[name, content] : c.files) {
    ASSERT_NO_FATAL_FAILURE(write_file(dir.file(name), content));
  }
  std::vector<std::string> args;
  for (const std::string &arg : c.args) args.push_back(with_dir(arg, dir.path()));
  const CliResult r = run_cli(args, c.input);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(r.out, with_dir(c.out, dir.path()));
  EXPECT_EQ(r.err.empty(), c.status != 2) << r.err;
}

INSTANTIATE_TEST_SUITE_P(All, CommandTest, testing::ValuesIn(kCommandCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
