// lint's findings on how an entry is written: a malformed scheme and a host
// that no browser contacts are errors, each with what to write instead; an
// entry written as it should be gets neither.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "address.h"
#include "lint.h"
#include "test_util.h"
#include "whitelist_reader.h"

namespace {

using namespace std::string_literals;
using testutil::TempDir;
using webrelay::whitelist_tool::LintResult;
using webrelay::whitelist_tool::Severity;

// Writes content to a file in a fresh temporary folder and lints it through a FILE stream. If the
// file cannot be opened, it records a non-fatal failure and returns an empty result, so the
// caller's checks then report the findings that are missing.
LintResult lint_text(const std::string &content) {
  TempDir dir;
  const std::string path = dir.file("list.txt");
  testutil::write_file(path, content);
  std::FILE *file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return {};
  }
  LintResult result = webrelay::whitelist_tool::lint_stream(file);
  std::fclose(file);
  return result;
}

// Lists every finding, one per line, as "line: error: message" or "line: warning: message".
// Failing checks print this as context.
std::string describe(const LintResult &result) {
  std::string all;
  for (const auto &f : result.findings)
    all += std::to_string(f.line) + (f.severity == Severity::kError ? ": error: " : ": warning: ") +
           f.message + "\n";
  return all;
}

// The findings of this kind: their texts begin so.
bool is_form_finding(const std::string &message) {
  // Matches both the scheme finding and the host finding. Other findings on the same line, such as
  // a foreign scheme or a blank, do not count.
  return (message.find(": the scheme ") != std::string::npos &&
          message.find(" is a malformed ") != std::string::npos) ||
         message.find(": the host holds ") != std::string::npos;
}

struct FormCase {
  const char *name;
  std::string entry;
  // The empty string means the entry may still get findings of other kinds, only none of this
  // kind.
  std::string message;  // the whole finding; empty for none of this kind
};

void PrintTo(const FormCase &c, std::ostream *out) { *out << c.name; }

// Builds the whole expected host finding. bytes is the quoted list of the bytes at fault, for
// example "'<', '>'" for intra<net>.corp.
std::string host_finding(const std::string &entry, const std::string &bytes,
                         const std::string &instead) {
  return "'" + entry + "': the host holds " + bytes +
         ", which no host that a browser contacts holds, so the entry never opens an address "
         "locally; " +
         instead;
}

std::string scheme_finding(const std::string &entry, const std::string &scheme,
                           const std::string &meant, const std::string &instead) {
  return "'" + entry + "': the scheme " + scheme + " is a malformed " + meant +
         ", which stays part of the entry, so it matches no address that a browser opens; " +
         instead;
}

// The general advice, for cases where the table expects no single rewrite. For example, "wiki,
// corp.example" gets it, while "a.example.com, b.example.com" is told to split onto two lines.
const std::string kLabels =
    "write the host as a browser contacts it: letters, digits, '-' and "
    "'_' in labels separated by '.'";

const FormCase kFormCases[] = {
    // A host that no browser contacts.
    {"CommaForADot", "wiki,acme-corp.example/*",
     host_finding("wiki,acme-corp.example/*", "','", "write wiki.acme-corp.example/*")},
    {"SemicolonForADot", "HTTPS://Wiki;Corp.example/",
     host_finding("HTTPS://Wiki;Corp.example/", "';'", "write wiki.corp.example")},
    {"HostsInOneLine", "a.example.com,b.example.com/*",
     host_finding("a.example.com,b.example.com/*", "','",
                  "write each on a line of its own: a.example.com/* b.example.com/*")},
    {"HostsBehindBars", "a.example|b.example",
     host_finding("a.example|b.example", "'|'",
                  "write each on a line of its own: a.example "
                  "b.example")},
    {"HostsInOneLineWithBlanks", "a.example.com, b.example.com",
     host_finding("a.example.com, b.example.com", "','",
                  "write each on a line of its own: a.example.com b.example.com")},
    {"CommaAndBlank", "wiki, corp.example", host_finding("wiki, corp.example", "','", kLabels)},
    {"PercentEncoded", "%77ww.example.com/*",
     host_finding("%77ww.example.com/*", "'%'",
                  "write www.example.com/*, the host as the browser contacts it")},
    {"AngleBrackets", "intra<net>.corp", host_finding("intra<net>.corp", "'<', '>'", kLabels)},
    {"BehindTheUserName", "user@ex^ample.com", host_finding("user@ex^ample.com", "'^'", kLabels)},
    {"InFrontOfThePort", "ex\"ample.com:8080/x",
     host_finding("ex\"ample.com:8080/x", "'\"'", kLabels)},
    {"BracketOutsideAnIpv6Address", "a[b.example", host_finding("a[b.example", "'['", kLabels)},
    {"BadPercent", "%zz.example", host_finding("%zz.example", "'%'", kLabels)},
    // A malformed scheme.
    {"OneSlash", "http:/intranet.example/*",
     scheme_finding("http:/intranet.example/*", "http:/", "http://", "write intranet.example/*")},
    {"OneSlashHttps", "https:/intranet.example",
     scheme_finding("https:/intranet.example", "https:/", "https://", "write intranet.example")},
    {"NoSlash", "https:intranet.example/*",
     scheme_finding("https:intranet.example/*", "https:", "https://", "write intranet.example/*")},
    {"ThreeSlashes", "http:///intranet.example/*",
     scheme_finding("http:///intranet.example/*", "http:///", "http://",
                    "write intranet.example/*")},
    {"Backslashes", "HTTP:\\\\Intranet.example",
     scheme_finding("HTTP:\\\\Intranet.example", "HTTP:\\\\", "http://", "write Intranet.example")},
    {"NoColon", "https//intranet.example/*",
     scheme_finding("https//intranet.example/*", "https//", "https://",
                    "write intranet.example/*")},
    {"SemicolonForTheColon", "http;//intranet.example",
     scheme_finding("http;//intranet.example", "http;//", "http://", "write intranet.example")},
    {"LetterLeftOut", "htp://intranet.example",
     scheme_finding("htp://intranet.example", "htp://", "http://", "write intranet.example")},
    {"LetterLeftOutOfHttps", "htps://intranet.example",
     scheme_finding("htps://intranet.example", "htps://", "https://", "write intranet.example")},
    {"FirstLetterLeftOut", "ttps://intranet.example",
     scheme_finding("ttps://intranet.example", "ttps://", "https://", "write intranet.example")},
    {"LettersSwapped", "htpt://intranet.example",
     scheme_finding("htpt://intranet.example", "htpt://", "http://", "write intranet.example")},
    {"NothingBehind", "http:", scheme_finding("http:", "http:", "http://", "write the host alone")},
    // Written as they should be, or with a finding of another kind.
    {"WebSchemes", "https://intranet.example/*", ""},
    {"HostNamedHttpWithAPort", "http:8080/x", ""},
    {"ForeignScheme", "ftp://example.com", ""},
    {"FarFromAWebScheme", "hxxp://example.com", ""},
    {"SecondScheme", "http://https://example.com", ""},
    {"SchemeInThePath", "example.com/go?to=http:/x", ""},
    {"NamesThatBeginLikeASchem", "httpbin.org/*", ""},
    {"HttpsLabel", "https.example.com/*", ""},
    {"Ipv6", "[::1]:8080/*", ""},
    {"UserInformation", "user;x:p%40ss@example.com/*", ""},
    {"PathQueryFragment", "example.com/a,b;c?d=<e>#f|g", ""},
    {"BackslashEndsTheHost", "evil.net\\.corp.example/*", ""},
    {"Underscore", "_dmarc.example.com", ""},
    {"Punycode", "xn--bcher-kva.example/*", ""},
    // Told once, with the host's ASCII form, by the hint for Unicode hosts.
    {"NonAscii",
     "b\xc3\xbc"
     "cher.example/*",
     "'b\xc3\xbc"
     "cher.example/*': the host holds non-ASCII characters; a browser contacts its ASCII "
     "(xn--) form, and webrelay sends every address with such a host to the remote browser, so "
     "this entry never opens anything locally; write xn--bcher-kva.example/*"},
    {"StarsAndPort", "*cdn*.example.com:*/app/*", ""},
    {"Blank", "exa mple.com", ""},
    {"ControlByte", "exam\x01ple.com", ""},
};

class FormTest : public testing::TestWithParam<FormCase> {};

TEST_P(FormTest, IsAnErrorThatSaysWhatToWrite) {
  const FormCase &c = GetParam();
  const LintResult result = lint_text("# first\n" + c.entry + "\n");
  std::vector<std::string> found;
  for (const auto &f : result.findings) {
    if (!is_form_finding(f.message)) continue;
    EXPECT_EQ(f.line, 2);
    EXPECT_EQ(f.severity, Severity::kError);
    found.push_back(f.message);
  }
  if (c.message.empty()) {
    EXPECT_TRUE(found.empty()) << describe(result);
    return;
  }
  // Exactly one finding of this kind is expected. A second one would mean a single fault was
  // reported twice.
  ASSERT_EQ(found.size(), 1u) << describe(result);
  EXPECT_EQ(found[0], c.message);
  // One fault, one finding: a malformed scheme is not told again as a
  // foreign one.
  for (const auto &f : result.findings)
    EXPECT_EQ(f.message.find(" is neither http:// nor https://"), std::string::npos)
        << describe(result);
}

INSTANTIATE_TEST_SUITE_P(All, FormTest, testing::ValuesIn(kFormCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A line whose reading ends at a NUL or a carriage return before its end:
// the rest of it never counts. Comments and line ends are left alone.
struct TailCase {
  const char *name;
  std::string content;
  // The expected findings, in order: each line number with a prefix of its message.
  std::vector<std::pair<int, std::string>> findings;  // line, whole message
};

void PrintTo(const TailCase &c, std::ostream *out) { *out << c.name; }

const TailCase kTailCases[] = {
    {"NulInsideAnEntry",
     "a.org\nexample.com\0evil.net\n"s,
     {{2,
       "'example.com\\x00evil.net' holds the control byte \\x00, where webrelay's reading of "
       "the line ends: it reads 'example.com' and never the rest; write one entry a line, "
       "without the control byte"}}},
    {"NulFirst",
     "\0evil.net\n"s,
     {{1,
       "'\\x00evil.net' holds the control byte \\x00, where webrelay's reading of the line "
       "ends: it reads nothing of the line and never the rest; write one entry a line, "
       "without the control byte"}}},
    {"NulAtTheEnd",
     "example.com\0\n"s,
     {{1, "'example.com\\x00' holds the control byte \\x00, which no address holds; remove it"}}},
    {"LinesEndedByCarriageReturnsAlone",
     "a.org\rb.org\rc.org\r",
     {{1,
       "'a.org\\x0db.org\\x0dc.org' holds the control byte \\x0d, where webrelay's reading "
       "of the line ends: it reads 'a.org' and never the rest; write one entry a line, "
       "without the control byte"}}},
    {"LineNumbersCountLineFeeds",
     "a.org\n\0b.org\nc.org\rd.org\n"s,
     {{2, "'\\x00b.org' holds"}, {3, "'c.org\\x0dd.org' holds"}}},
    {"CommentsAndLineEnds",
     "# note\0hidden\r\nexample.com\r\nexample.org \r \r\n\xef\xbb\xbf\n"s,
     {}},
};

class TailTest : public testing::TestWithParam<TailCase> {};

TEST_P(TailTest, IsAnErrorOnItsLine) {
  const TailCase &c = GetParam();
  const LintResult result = lint_text(c.content);
  std::vector<std::pair<int, std::string>> found;
  for (const auto &f : result.findings) {
    // Only the findings about a NUL or a carriage return are collected. Other findings on the same
    // lines are ignored here.
    if (f.message.find(" holds the control byte \\x00") == std::string::npos &&
        f.message.find(" holds the control byte \\x0d") == std::string::npos)
      continue;
    EXPECT_EQ(f.severity, Severity::kError);
    found.emplace_back(f.line, f.message);
  }
  ASSERT_EQ(found.size(), c.findings.size()) << describe(result);
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].first, c.findings[i].first);
    // Messages are compared by prefix, so a row may give only the start of a message, as in
    // LineNumbersCountLineFeeds.
    EXPECT_TRUE(found[i].second.starts_with(c.findings[i].second)) << found[i].second;
  }
}

INSTANTIATE_TEST_SUITE_P(All, TailTest, testing::ValuesIn(kTailCases),
                         [](const auto &info) { return std::string(info.param.name); });

// What each of these entries says to write is an entry with no finding.
TEST(Forms, WhatToWriteIsClean) {
  for (const FormCase &c : kFormCases) {
    const std::size_t write = c.message.rfind("; write ");
    if (write == std::string::npos || c.message.find("write the host") != std::string::npos)
      continue;
    std::string instead = c.message.substr(write + 8);
    instead = instead.substr(0, instead.find(", the host"));
    if (instead.starts_with("each on a line of its own: ")) {
      instead = instead.substr(27);
      for (char &ch : instead) ch = ch == ' ' ? '\n' : ch;
    }
    const LintResult result = lint_text(instead + "\n");
    EXPECT_TRUE(result.findings.empty()) << c.name << ": " << instead << "\n" << describe(result);
  }
}

// The bytes that lint finds in a host, against node's WHATWG URL parser and
// the library's host rule: a host byte gets the finding exactly when the
// browser refuses the address or webrelay sends it remote for its host; every
// byte that the URL Standard forbids in a host is among them.
TEST(Forms, HostBytesAgreeWithTheBrowser) {
  // The comparison needs node. Without it, the test is skipped rather than failed.
  if (std::system("command -v node >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "node is not installed (Debian package nodejs)";
  std::string bytes;
  for (char c = 0x21; c < 0x7f; ++c) {
    if ((c >= 'A' && c <= 'Z') || std::string_view("*/\\?#@:").find(c) != std::string_view::npos)
      continue;
    bytes += c;
  }
  TempDir dir;
  const std::string script = dir.file("hosts.js");
  const std::string tried = dir.file("bytes.txt");
  testutil::write_file(tried, bytes);
  testutil::write_file(script,
                       "const fs = require('fs');\n"
                       "for (const c of fs.readFileSync(process.argv[2], 'latin1')) {\n"
                       "  let r;\n"
                       "  try { r = new URL('http://a' + c + 'b.example/').hostname; }\n"
                       "  catch (e) { r = '!'; }\n"
                       "  console.log(r);\n"
                       "}\n");
  std::FILE *node = popen(("node '" + script + "' '" + tried + "'").c_str(), "r");
  ASSERT_NE(node, nullptr);
  std::vector<std::string> hosts;
  char line[256];
  while (std::fgets(line, sizeof line, node) != nullptr) {
    std::string host = line;
    if (host.ends_with('\n')) host.pop_back();
    hosts.push_back(host);
  }
  ASSERT_EQ(pclose(node), 0);
  // Node prints one line per byte tried, in the same order, so hosts[i] belongs to bytes[i].
  ASSERT_EQ(hosts.size(), bytes.size());
  int refused_by_node = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::string host = std::string("a") + bytes[i] + "b.example";
    SCOPED_TRACE(host);
    const bool node_refuses = hosts[i] == "!";
    refused_by_node += node_refuses ? 1 : 0;
    // A host that read_authority does not judge plain is the one webrelay sends to the remote
    // browser.
    const bool remote = !fwhub::read_authority(host + "/").plain();
    const LintResult result = lint_text(host + "/*\n");
    bool found = false;
    for (const auto &f : result.findings) found |= is_form_finding(f.message);
    // The finding must appear exactly when node refuses the host or the library sends it remote,
    // and never otherwise.
    EXPECT_EQ(found, node_refuses || remote) << "node: " << hosts[i] << "\n" << describe(result);
    if (node_refuses) {
      EXPECT_TRUE(found);
    }
  }
  // The URL Standard's forbidden host code points that can stand inside a
  // host: ' ' is a blank of its own finding; < > [ ] ^ | % remain.
  EXPECT_EQ(refused_by_node, 7);
}

}  // namespace
