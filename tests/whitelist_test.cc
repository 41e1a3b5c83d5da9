// The whitelist file format and matcher.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support.h"
#include "test_util.h"

namespace {

using testutil::capture_stdout;
using testutil::TempDir;
using testutil::write_file;

struct MatchCase {
  const char *line;
  const char *url;
  int expected;
};

// One whitelist line, one URL, the answer of is_in_url_whitelist.
const MatchCase kMatchCases[] = {
    {"example.com", "https://Example.COM/", 1},
    {"example.com", "https://example.com///", 1},
    {"example.com", "https://example.com/index.html", 0},
    {"example.com", "https://www.example.com", 0},
    {"example.com/*", "http://example.com", 1},
    {"example.com/*", "http://example.com/a/b?c=d", 1},
    {"example.com/*", "http://example.community", 0},
    {"*.example.com", "https://example.com", 1},
    {"*.example.com", "https://a.b.example.com", 1},
    {"*.example.com", "https://wwwexample.com", 0},
    {"*.example.com", "https://www.example.com/path", 0},
    {"*.example.com", "https://a.example.com.example.com", 0},
    {"*.example.com/*", "https://www.example.com", 1},
    {"*.example.com/*", "https://example.com/path", 1},
    {"*.com", "https://a.com.b.com", 0},
    {"a*b", "abab", 0},
    {"www.*.example.com", "https://www.example.com", 1},
    {"example.com*", "https://example.com:8080/x", 1},
    {"ftp://example.com", "https://example.com", 0},
    {"HTTPS://EXAMPLE.COM/", "http://example.com", 1},
    {"http://https://example.com", "https://example.com", 0},
    {"example.com//", "https://example.com", 1},
    {"example.com #x", "https://example.com", 0},
    {"example.com/*/x", "https://example.com", 0},
    {"*", "http://", 0},  // no host: the browser goes nowhere
    // Beyond the basic rules: blanks around an entry, CR LF, comments, '?'
    // and '.' literal, a scheme in the URL only once removed.
    {"  \texample.com \r", "https://example.com", 1},
    {"   # example.com", "https://example.com", 0},
    {"exa?ple.com", "https://example.com", 0},
    // A URL loses one web scheme at most: a browser given "https://http://x"
    // goes to the host "http".
    {"example.com", "https://http://example.com", 0},
    {"intranet.corp", "https://http://intranet.corp", 0},
    {"example.com", "http://https://example.com", 0},
    {"example.com", "HTTP://EXAMPLE.COM", 1},
    {"**", "https://anything", 1},
    {"a**b", "https://axxb", 1},
    // A '*' in the host part stays in the host: it takes no '/', '\\', '?',
    // '#' or ':', so a listed name in the path, query or fragment of another
    // site, or behind another scheme, does not make that site local.
    {"*.example.com", "https://evil.net/?.example.com", 0},
    {"*.example.com", "https://evil.net/.example.com", 0},
    {"*.example.com", "https://evil.net#.example.com", 0},
    {"*.example.com", "https://evil.net\\.example.com", 0},
    {"*.example.com", "https://evil.net:443.example.com", 0},
    {"*.example.com/*", "https://evil.net/x.example.com/", 0},
    {"*.example.com/*", "https://evil.net/?.example.com/", 0},
    {"*.corp.example/*", "https://attacker.test/login#x.corp.example/", 0},
    {"*google*", "https://evil.net/?q=google", 0},
    {"*.example.com", "javascript:alert(1).example.com", 0},
    {"*.example.com", "https://user@www.example.com", 1},
    {"*.example.com/*", "https://www.example.com/a?b=.c/d", 1},
    {"*.example.com/*", "https://www.example.com:8080/", 0},  // the '*' takes no port
    {"*google*", "https://www.google.com/search?q=x", 1},
    // Only a run that begins the entry takes an '@': behind other characters
    // of the host, what an '@' ends is a user name, and the browser goes to
    // the host behind it.
    {"example.com:*/app/*", "https://example.com:1@evil.net/app/x", 0},
    {"example.com:*/app/*", "https://example.com:8080/app/x", 1},
    {"*.example.com:*/app/*", "https://www.example.com:@evil.net/app/", 0},
    {"www.*.example.com/*", "https://www.x@evil.net.example.com/", 0},
    {"*/login", "https://example.com/login", 1},
    {"*/login", "https://example.com/app/login", 0},
    // Behind the first '/' and at the end of an entry a '*' takes anything.
    {"example.com/*.pdf", "https://example.com/a/b.pdf", 1},
    {"example.com/*/x", "https://example.com/a?b#c:d/x", 1},
    {"example.com*", "https://example.com:8080/x", 1},
    {"*", "https://evil.net/?.example.com", 1},
    // A line of blanks only is no entry (as an empty entry it would match
    // the empty rest of "http://").
    {" \t \v ", "http://", 0},
    {"\t", "http://", 0},
};

// Addresses that opened locally although the browser then contacts a host
// that the entry does not allow: the host moved behind an '@', was
// rewritten by the browser, or was joined from two labels.
const MatchCase kHostAttacks[] = {
    {"*google*", "https://google@b1.evil.net/", 0},
    {"*google*", "google.com:1@y1.evil.net", 0},  // a browser puts http:// in front
    {"*google*/*", "https://www.google.com@b10.evil.net", 0},
    {"example.com*", "https://example.com@b2.evil.net/", 0},
    {"example.com:*", "https://example.com:1@b3.evil.net/", 0},
    {"example.com:*/*", "https://example.com:1@c3.evil.net", 0},
    {"*.example.*", "https://www.example.com@b8.evil.net", 0},
    {"[::1]:*/*", "https://[::1]:1@c1.evil.net", 0},
    {"10.1.2.*", "http://10.1.2.3@127.0.0.6/", 0},
    {"10.1.2.*", "http://10.1.2./", 0},
    {"10.1.2.*", "http://10.1.2../p7", 0},
    {"10.1.2.*", "http://10.1.2.%2e/p8", 0},
    {"10.1.2.*", "http://10.1.2.\xE3\x80\x82/q2", 0},  // U+3002, an ideographic full stop
    {"example.com*",
     "https://example.com\xE2\x88\x95"
     "c2evil.net",
     0},  // U+2215
    {"www*.example.com", "https://wwwexample.com/", 0},
    // Hosts that a browser rewrites: never local, whatever the entries say.
    {"*", "http://0x0a.1.2.3/", 0},
    {"*", "http://012.1.2.3/", 0},
    {"*", "http://167772163/", 0},
    {"*", "http://10.1.2.256/", 0},
    {"0x", "http://0x/", 0},  // a browser reads 0.0.0.0
    {"*", "http://1234.1.1.1/", 0},
    {"*", "http://07.0.0.1/", 0},  // a browser contacts 7.0.0.1
    {"*", "http://ex%61mple.com/", 0},
    {"*", "http://a..b/", 0},
    {"*", "http://.a/", 0},
    {"*", "http://a.b../", 0},
    {"*", "http://example.com:8o/", 0},
    {"*", "http://[::1]x/", 0},
    {"*", "http://[::1/", 0},
    {"*", "http://[]/", 0},
    {"*", "http://user@/", 0},
    {"*", "http://a.0x1f/", 0},
    {"*", "http://a.12/", 0},
    {"*", "javascript:alert(1)", 0},
    {"*.example.com", "https://www.example.com@/", 0},
};

// What stays local: the names, numbers and ports a browser contacts as
// written, user information taken by a run that begins the entry, the '.'
// relaxation at the start of the entry and behind a '.'.
const MatchCase kStaysLocal[] = {
    {"*.example.com/*", "https://user:pw@www.example.com/x", 1},
    {"*.example.com", "https://a@b:c@www.example.com", 1},
    {"*.example.com", "https://www.example.com.", 0},  // the entry names no trailing '.'
    {"*.example.com*", "https://www.example.com./", 1},
    {"www.*.example.com", "https://www.example.com", 1},
    {"*.*.example.com", "https://a.example.com", 1},
    {"example.com:*", "https://example.com:8443", 1},
    {"example.com*", "https://example.com:8080/x@y", 1},  // an '@' in the path
    {"example.com/*", "https://example.com/@evil.net", 1},
    {"10.1.2.*", "http://10.1.2.3/", 1},
    {"10.1.2.*", "http://10.1.2.3:8080/x", 1},
    {"10.0.0.255", "http://10.0.0.255/", 1},
    {"0.0.0.0*", "http://0.0.0.0:80", 1},
    {"[::1]:*/*", "https://[::1]:8080/x", 1},
    {"[::1]", "http://[::1]", 1},
    {"[::ffff:a01:203]", "http://[::FFFF:A01:203]/", 1},
    {"wiki.acme-corp.example/*", "https://wiki.acme-corp.example:443/x", 1},  // default ports
    {"example.com", "http://example.com:80", 1},
    {"example.com", "https://example.com:80", 0},
    {"192.168.*.10", "http://192.168.1.10", 1},
    {"10.1.*", "http://10.1.2.3:8080", 1},
    {"192.168.1.*:8080/*", "http://192.168.1.3:8080/x", 1},
    {"localhost:*/*", "http://localhost:3000/app", 1},
    {"intra_net-1.corp", "intra_net-1.corp", 1},
    {"*.example.com/*", "www.example.com/path", 1},  // no scheme
    {"example.com", "https://example.com:/", 1},     // an empty port is none
    {"example.com*", "https://example.com:/", 1},
    {"a.0x1g", "http://a.0x1g", 1},  // not a number
};

// Addresses that the browser reads otherwise than written: never local,
// whatever the entries say, since no entry was compared with what the
// browser reads. And entries for IPv4 addresses, which allow no name.
const MatchCase kReadOtherwise[] = {
    {"*", "http:///evil.net", 0},
    {"/*", "https:///evil.net/", 0},
    {"*/app/*", "https:///app/x", 0},  // the browser asks the host "app" for "/x"
    {"*/app/*", "http:/app/x", 0},
    {"*/app/*", "https:app/x", 0},
    {"*/app/*", "https:\\\\app\\x", 0},
    {"*/app/*", "//app/x", 0},
    {"example.com*", "https://example.com\\@evil.net", 0},
    {"example.com/*", "https://example.com/app\\x", 0},
    {"example.com/app/*", "https://example.com/app/../admin", 0},
    {"example.com/app/*", "https://example.com/app/%2e%2E/admin", 0},
    {"*", "https:/\t/127.0.0.6/x", 0},
    {"example.com/*", "https://example.com/a\nb", 0},
    {"example.com/*", "https://exa\rmple.com/", 0},
    {"*example.com/*", " https://example.com/", 0},
    {"example.com/*", "https://example.com/ ", 0},
    {"[::ffff:10.1.2.3]", "http://[::FFFF:10.1.2.3]/", 0},  // the browser writes [::ffff:a01:203]
    {"example.com:*", "https://example.com:0443", 0},
    {"*", "ftp://example.com/", 0},
    {"ftp://example.com", "ftp://example.com", 0},
    {"*", "ws://example.com", 0},
    {"10.1.2.*", "http://10.1.2.3.evil.net/", 0},
    {"10.1.*", "http://10.1.2.3.evil.net/", 0},
    {"10.1.2.*", "http://10.1.2.3.nip.io:8080/", 0},
    {"1*", "http://1password.example/", 0},
    {"10.1.2.*/*", "http://10.1.2.evil.net/x", 0},
    {"192.168.1.*:8080/*", "http://192.168.1.3.evil.net:8080/", 0},
};

std::ostream &operator<<(std::ostream &out, const MatchCase &c) {
  return out << "'" << c.line << "' ~ '" << c.url << "'";
}

class MatchTest : public testing::TestWithParam<MatchCase> {};

TEST_P(MatchTest, AnswersAsTheFileFormatSays) {
  const MatchCase &c = GetParam();
  TempDir dir;
  const std::string path = dir.file("list.txt");
  ASSERT_NO_FATAL_FAILURE(write_file(path, std::string(c.line) + "\n"));
  int result = -1;
  capture_stdout([&] { result = is_in_url_whitelist(c.url, path.c_str()); });
  EXPECT_EQ(result, c.expected) << "line '" << c.line << "' url '" << c.url << "'";
}

INSTANTIATE_TEST_SUITE_P(All, MatchTest, testing::ValuesIn(kMatchCases));
INSTANTIATE_TEST_SUITE_P(HostAttacks, MatchTest, testing::ValuesIn(kHostAttacks));
INSTANTIATE_TEST_SUITE_P(StaysLocal, MatchTest, testing::ValuesIn(kStaysLocal));
INSTANTIATE_TEST_SUITE_P(ReadOtherwise, MatchTest, testing::ValuesIn(kReadOtherwise));

TEST(UrlPatternMatch, LeavesThePatternUnchanged) {
  char pattern[] = "*.example.*/x*y";
  const std::string before = pattern;
  url_pattern_match(pattern, "www.example.org/xzy");
  url_pattern_match(pattern, "nothing");
  EXPECT_EQ(before, pattern);
}

TEST(Whitelist, PrintsEveryStepOfTheReading) {
  TempDir dir;
  const std::string path = dir.file("list.txt");
  ASSERT_NO_FATAL_FAILURE(write_file(path, "  # comment\n\n*.example.com\nab\n"));
  const std::string output = capture_stdout(
      [&] { EXPECT_EQ(is_in_url_whitelist("https://WWW.Example.com/path", path.c_str()), 0); });
  EXPECT_EQ(output, "* Check URL 'https://WWW.Example.com/path' in whitelist '" + path +
                        "'\n"
                        "URL to compare is now: www.example.com/path\n"
                        "Read line from whitelist: *.example.com\n"
                        "final chars: om\n"
                        "Read line from whitelist: ab\n");
}

TEST(Whitelist, StopsReadingAtTheFirstMatch) {
  TempDir dir;
  const std::string path = dir.file("list.txt");
  ASSERT_NO_FATAL_FAILURE(write_file(path, "example.com/*\nother.org\nthird.net\n"));
  const std::string output = capture_stdout(
      [&] { EXPECT_EQ(is_in_url_whitelist("http://example.com/a", path.c_str()), 1); });
  EXPECT_NE(output.find("Read line from whitelist: example.com/*\n"), std::string::npos);
  EXPECT_EQ(output.find("other.org"), std::string::npos);
  EXPECT_EQ(output.find("final chars"), std::string::npos);
}

TEST(Whitelist, SecondAttemptWithoutTrailingSlashStar) {
  TempDir dir;
  const std::string path = dir.file("list.txt");
  ASSERT_NO_FATAL_FAILURE(write_file(path, "*.example.com/*\n"));
  const std::string output = capture_stdout(
      [&] { EXPECT_EQ(is_in_url_whitelist("https://www.example.com", path.c_str()), 1); });
  EXPECT_NE(output.find("final chars: /*\n"), std::string::npos);
}

TEST(Whitelist, ReadsALongLineInPiecesOf4094Bytes) {
  TempDir dir;
  const std::string path = dir.file("list.txt");
  const std::string first(4094, 'a');
  const std::string rest(906, 'b');
  ASSERT_NO_FATAL_FAILURE(write_file(path, first + rest + "\n"));
  // The second piece alone is an entry: the URL made of it matches.
  const std::string url = "https://" + rest;
  const std::string output =
      capture_stdout([&] { EXPECT_EQ(is_in_url_whitelist(url.c_str(), path.c_str()), 1); });
  EXPECT_NE(output.find("Read line from whitelist: " + first + "\n"), std::string::npos);
  EXPECT_NE(output.find("Read line from whitelist: " + rest + "\n"), std::string::npos);
}

// Editors write a UTF-8 byte-order mark in front of the first line; the
// first entry must match all the same. Anywhere else the bytes stay.
TEST(Whitelist, SkipsAByteOrderMarkAtTheStartOfTheFile) {
  struct Case {
    std::string content;
    const char *url;
    int listed;
    const char *first_entry;  // the first "Read line" the check prints
  };
  const std::string bom = "\xef\xbb\xbf";
  const Case cases[] = {
      {bom + "example.com\n", "https://example.com", 1, "example.com"},
      {bom + "  *.Example.com/*\r\nother.org\n", "https://www.example.com/a", 1, "*.example.com/*"},
      {bom + "# a comment\nexample.com\n", "https://example.com", 1, "example.com"},
      {"a.org\n" + bom + "example.com\n", "https://example.com", 0, "a.org"},
      {bom + bom + "example.com\n", "https://example.com", 0,
       "\xef\xbb\xbf"
       "example.com"},
  };
  TempDir dir;
  const std::string path = dir.file("list.txt");
  for (const Case &c : cases) {
    ASSERT_NO_FATAL_FAILURE(write_file(path, c.content));
    int result = -1;
    const std::string output =
        capture_stdout([&] { result = is_in_url_whitelist(c.url, path.c_str()); });
    EXPECT_EQ(result, c.listed) << c.content;
    const std::string marker = "Read line from whitelist: ";
    const std::size_t at = output.find(marker);
    ASSERT_NE(at, std::string::npos) << output;
    EXPECT_EQ(output.substr(at + marker.size(), output.find('\n', at) - at - marker.size()),
              c.first_entry)
        << c.content;
  }
}

TEST(Whitelist, NullOrMissingFileGivesZeroAfterTwoLines) {
  std::string output =
      capture_stdout([] { EXPECT_EQ(is_in_url_whitelist("Http://A.b", nullptr), 0); });
  EXPECT_EQ(output, "* Check URL 'Http://A.b' in whitelist '(null)'\nURL to compare is now: a.b\n");
  output = capture_stdout([] { EXPECT_EQ(is_in_url_whitelist("a.b", "/nonexistent/list"), 0); });
  EXPECT_EQ(output,
            "* Check URL 'a.b' in whitelist '/nonexistent/list'\nURL to compare is now: a.b\n");
}

TEST(Whitelist, ReadingADirectoryGivesZero) {
  TempDir dir;
  capture_stdout([&] { EXPECT_EQ(is_in_url_whitelist("a.b", dir.path().c_str()), 0); });
}

TEST(Whitelist, NullUrlIsFatal) {
  const auto child = testutil::run_in_child([] { is_in_url_whitelist(nullptr, "/x"); });
  ASSERT_TRUE(child.exited);
  EXPECT_NE(child.status, 0);
  EXPECT_EQ(child.output,
            "Scherwiegender Fehler: Der Funktion is_in_url_whitelist wurde kein URL \xC3\xBC"
            "bergeben.");
}

TEST(CheckWhitelistStream, LeavesTheFileOpenBehindTheMatch) {
  TempDir dir;
  const std::string path = dir.file("list.txt");
  ASSERT_NO_FATAL_FAILURE(write_file(path, "a.b\nnext\n"));
  FILE *file = std::fopen(path.c_str(), "r");
  ASSERT_NE(file, nullptr);
  capture_stdout([&] { EXPECT_EQ(check_whitelist_stream("a.b", file), 1); });
  char rest[16] = {};
  ASSERT_NE(std::fgets(rest, sizeof rest, file), nullptr);
  EXPECT_STREQ(rest, "next\n");
  std::fclose(file);
}

struct TrimCase {
  const char *line;
  const char *expected;
};

const TrimCase kTrimCases[] = {
    {"", ""},
    {" \t\v\f ", ""},
    {"  abc  ", "abc"},
    {"abc\r\ndef", "abc"},
    {"abc\rdef", "abc"},
    {"\t a b \n", "a b"},
    {"\xE4 x \xA0", "\xE4 x \xA0"},  // bytes from 0x80 up are not white space
};

std::ostream &operator<<(std::ostream &out, const TrimCase &c) {
  return out << "'" << c.line << "'";
}

class TrimTest : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, CutsAtLineEndAndTrims) {
  std::string line = GetParam().line;
  EXPECT_STREQ(trim_line(line.data()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(All, TrimTest, testing::ValuesIn(kTrimCases));

TEST(StringHelpers, LowercaseDupFoldsOnlyAsciiLetters) {
  char *copy = lowercase_dup(
      "HTTPS://\xC4"
      "X.Org");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy,
               "https://\xC4"
               "x.org");
  std::free(copy);
}

TEST(StringHelpers, SkipPrefixIgnoresCase) {
  const char *text = "HTTPS://x";
  EXPECT_EQ(skip_prefix(text, "https://"), text + 8);
  EXPECT_EQ(skip_prefix(text, "http://"), text);
  EXPECT_EQ(skip_prefix("htt", "http://"), std::string_view("htt"));
  const char *empty = "";
  EXPECT_EQ(skip_prefix(empty, "https://"), empty);
}

}  // namespace
