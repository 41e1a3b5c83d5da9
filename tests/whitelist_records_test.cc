// webrelay-whitelist records: decision records read back against the lists
// in force, from syslog lines and journal messages of many machines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"
#include "records.h"
#include "sha256_digest.h"
#include "test_util.h"
#include "tool_run.h"

namespace {

using testutil::CliResult;
using testutil::run_cli;
using testutil::TempDir;
using testutil::write_file;
using webrelay::whitelist_tool::read_record;
using webrelay::whitelist_tool::Record;

struct ReadCase {
  const char *name;
  std::string line;
  // Expected: the way, the list (empty: not listed), the line, the digest;
  // or, for a malformed line, why.
  const char *way;
  std::string list;
  int list_line;
  const char *digest;
  // Defaults to empty so accepted cases may leave it out.
  const char *why = "";
};

void PrintTo(const ReadCase &c, std::ostream *out) { *out << c.name; }

// Accepted lines include syslog lines with and without a pid, bare journal messages, ISO
// timestamps, and a host itself named webrelay. A '?' line reads as 0, and \x escapes in the list
// path are decoded. Each rejected line expects its exact reason.
const ReadCase kReadCases[] = {
    {"SyslogLine",
     "Dec 15 11:24:26 desk webrelay[18508]: local https://www.example.com by "
     "/etc/webrelay/URL_Whitelist.txt:12 sha256:0123456789abcdef",
     "local", "/etc/webrelay/URL_Whitelist.txt", 12, "0123456789abcdef"},
    {"JournalMessage",
     "local-failed https://a.example:8443 by /home/ann/.vnc/URL_Whitelist.txt:3 "
     "sha256:fedcba9876543210",
     "local-failed", "/home/ann/.vnc/URL_Whitelist.txt", 3, "fedcba9876543210"},
    {"IsoTimeAndNoDigest",
     "2026-12-15T11:24:26.123456+00:00 desk webrelay[7]: local https://a.example by /l.txt:1",
     "local", "/l.txt", 1, ""},
    {"LineNotFoundAgain", "local https://a.example by /l.txt:? sha256:0123456789abcdef", "local",
     "/l.txt", 0, "0123456789abcdef"},
    {"EscapedListPath", "local https://a.example by /home/ann\\x20b\\x5cc/l.txt:2", "local",
     "/home/ann b\\c/l.txt", 2, ""},
    {"RemoteVerdicts", "Dec 15 11:25:03 desk webrelay[18533]: handed https://mail.example.net:8443",
     "handed", "", 0, ""},
    {"SchemeWithoutAuthority", "started javascript:", "started", "", 0, ""},
    {"WithoutPid", "Dec 15 11:25:03 desk webrelay: viewer-failed https://a.example",
     "viewer-failed", "", 0, ""},
    {"HostNamedWebrelay", "Dec 15 11:25:03 webrelay webrelay[1]: started https://a.example",
     "started", "", 0, ""},
    {"OtherProgram", "Dec 15 11:25:03 desk sshd[1]: local https://a.example by /l.txt:1", "", "", 0,
     "", "not a record of webrelay"},
    {"UnknownWay", "opened https://a.example", "", "", 0, "", "not a record of webrelay"},
    {"LocalWithoutList", "local https://a.example", "", "", 0, "",
     "a local verdict without its list and line"},
    {"RemoteWithList", "handed https://a.example by /l.txt:1", "", "", 0, "",
     "not WAY ORIGIN by LIST:LINE"},
    {"LineNotANumber", "local https://a.example by /l.txt:x1", "", "", 0, "",
     "not LIST:LINE behind by"},
    {"BrokenEscape", "local https://a.example by /l\\x2.txt:1", "", "", 0, "",
     "not LIST:LINE behind by"},
    {"ShortDigest", "local https://a.example by /l.txt:1 sha256:0123", "", "", 0, "",
     "not sha256: and 16 hex digits behind the line"},
    {"TooManyFields", "local https://a.example by /l.txt:1 sha256:0123456789abcdef x", "", "", 0,
     "", "more fields than a record has"},
    {"TrailingBlank", "handed https://a.example ", "", "", 0, "", "a blank at the end"},
    {"CutShort", "Dec 15 11:25:03 desk webrelay[18533]: local", "", "", 0, "", "not WAY ORIGIN"},
};

class ReadRecordTest : public testing::TestWithParam<ReadCase> {};

// An empty way means the line must be refused with exactly c.why. Otherwise listed must be true
// exactly when a list is expected.
TEST_P(ReadRecordTest, ReadsWhatWebrelayWrites) {
  const ReadCase &c = GetParam();
  std::string why;
  const std::optional<Record> record = read_record(c.line, why);
  if (std::string(c.way).empty()) {
    EXPECT_FALSE(record);
    EXPECT_EQ(why, c.why);
    return;
  }
  ASSERT_TRUE(record) << why;
  EXPECT_EQ(record->way, c.way);
  EXPECT_EQ(record->listed, !c.list.empty());
  EXPECT_EQ(record->list, c.list);
  EXPECT_EQ(record->line, c.list_line);
  EXPECT_EQ(record->digest, c.digest);
}

INSTANTIATE_TEST_SUITE_P(All, ReadRecordTest, testing::ValuesIn(kReadCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Replaces every occurrence, searching again from the start after each replacement.
std::string replaced(std::string text, const std::string &name, const std::string &value) {
  for (std::size_t at; (at = text.find(name)) != std::string::npos;)
    text.replace(at, name.size(), value);
  return text;
}

struct CountCase {
  const char *name;
  std::vector<std::string> args;  // behind "records --whitelist {a} --whitelist {b}"
  std::string input;              // {a}, {b}: the lists' paths; {A}, {B}: their digests
  std::string out;
  std::string err;
};

void PrintTo(const CountCase &c, std::ostream *out) { *out << c.name; }

const char *const kListA = "# common\n*.example.com/*\nintranet.corp\nunused.org\n";
const char *const kListB = "mine.org/*\n";

// Machines of two list versions, remote verdicts, a journal message, a list
// not read here, and lines that hold no record.
const std::string kInput =
    "Dec 15 11:24:26 desk1 webrelay[1]: local https://www.example.com by {a}:2 sha256:{A}\n"
    "Dec 15 11:24:27 desk2 webrelay[2]: local https://intranet.corp by {a}:3 sha256:{A}\n"
    "local https://a.example.com by {a}:2 sha256:{A}\n"
    "local-failed https://mine.org by {b}:1 sha256:{B}\n"
    "Dec 15 11:24:28 desk3 webrelay[3]: local https://old.example by {a}:3 "
    "sha256:0000000000000000\n"
    "local https://old.example by {a}:3 sha256:0000000000000000\n"
    "local https://older.example by {a}:1\n"
    "local https://x.example by /elsewhere.txt:4 sha256:1111111111111111\n"
    "Dec 15 11:25:03 desk1 webrelay[4]: handed https://mail.example.net\n"
    "started http://intranet\n"
    "local https://www.example.com by {a}:? sha256:{A}\n"
    "\n"
    "-- Boot 0123 --\n"
    "local https://www.example.com by {a}:2 sha256:{A} extra\n"
    // A machine's copy of the list, elsewhere: the digest names the content.
    "local https://intranet.corp by /etc/webrelay/URL_Whitelist.txt:3 sha256:{A}\n"
    // Anyone may write to the system log: a forged path stays escaped.
    "local https://x.example by /\\x1b[2Jevil:1 sha256:2222222222222222\n";

const CountCase kCountCases[] = {
    {"Text",
     {},
     kInput,
     "Records decided by each entry of {a} (sha256:{A}):\n"
     "       2  {a}:2: *.example.com/*\n"
     "       2  {a}:3: intranet.corp\n"
     "       0  {a}:4: unused.org\n"
     "Entries that no record used: 1 of 3\n"
     "  {a}:4: unused.org\n"
     "\n"
     "Records decided by each entry of {b} (sha256:{B}):\n"
     "       1  {b}:1: mine.org/*\n"
     "Entries that no record used: 0 of 1\n"
     "\n"
     "Records of another version of a list, or of a list not read here:\n"
     "       1  /\\x1b[2Jevil sha256:2222222222222222\n"
     "       1  /elsewhere.txt sha256:1111111111111111\n"
     "       1  {a} (no digest)\n"
     "       2  {a} sha256:0000000000000000\n",
     "webrelay-whitelist: {a}: sha256:{A}\n"
     "webrelay-whitelist: {b}: sha256:{B}\n"
     "webrelay-whitelist: 15 lines read: 13 records (11 local, 6 of them of the current lists), "
     "2 malformed; 1 of the current lists name no entry's line\n"
     "webrelay-whitelist: line 13: malformed: not a record of webrelay\n"
     "webrelay-whitelist: line 14: malformed: more fields than a record has\n"},
    {"Tsv",
     {"--format", "tsv"},
     kInput,
     "entry\t{a}\t2\t*.example.com/*\t2\n"
     "entry\t{a}\t3\tintranet.corp\t2\n"
     "entry\t{a}\t4\tunused.org\t0\n"
     "entry\t{b}\t1\tmine.org/*\t1\n"
     "version\t/\\\\x1b[2Jevil\t2222222222222222\t1\n"
     "version\t/elsewhere.txt\t1111111111111111\t1\n"
     "version\t{a}\t\t1\n"
     "version\t{a}\t0000000000000000\t2\n",
     "webrelay-whitelist: {a}: sha256:{A}\n"
     "webrelay-whitelist: {b}: sha256:{B}\n"
     "webrelay-whitelist: 15 lines read: 13 records (11 local, 6 of them of the current lists), "
     "2 malformed; 1 of the current lists name no entry's line\n"
     "webrelay-whitelist: line 13: malformed: not a record of webrelay\n"
     "webrelay-whitelist: line 14: malformed: more fields than a record has\n"},
    {"NoRecords",
     {},
     "",
     "Records decided by each entry of {a} (sha256:{A}):\n"
     "       0  {a}:2: *.example.com/*\n"
     "       0  {a}:3: intranet.corp\n"
     "       0  {a}:4: unused.org\n"
     "Entries that no record used: 3 of 3\n"
     "  {a}:2: *.example.com/*\n"
     "  {a}:3: intranet.corp\n"
     "  {a}:4: unused.org\n"
     "\n"
     "Records decided by each entry of {b} (sha256:{B}):\n"
     "       0  {b}:1: mine.org/*\n"
     "Entries that no record used: 1 of 1\n"
     "  {b}:1: mine.org/*\n",
     "webrelay-whitelist: {a}: sha256:{A}\n"
     "webrelay-whitelist: {b}: sha256:{B}\n"
     "webrelay-whitelist: 0 lines read: 0 records (0 local, 0 of them of the current lists), "
     "0 malformed\n"},
};

// Each case adds its arguments after the two --whitelist options.
class CountRecordsTest : public testing::TestWithParam<CountCase> {};

TEST_P(CountRecordsTest, CountsPerEntryAndPerVersion) {
  const CountCase &c = GetParam();
  TempDir dir;
  const std::string a = dir.file("a.txt"), b = dir.file("b.txt");
  write_file(a, kListA);
  write_file(b, kListB);
  // The same substitutions go into the input and both expected outputs, with digests taken of the
  // exact list bytes.
  const auto filled = [&](std::string text) {
    text = replaced(text, "{a}", a);
    text = replaced(text, "{b}", b);
    text = replaced(text, "{A}", fwhub::whitelist::short_sha256(kListA));
    return replaced(text, "{B}", fwhub::whitelist::short_sha256(kListB));
  };
  std::vector<std::string> args{"records", "--whitelist", a, "--whitelist", b};
  args.insert(args.end(), c.args.begin(), c.args.end());
  // The filled input is the command's stdin.
  const CliResult r = run_cli(args, filled(c.input));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, filled(c.out));
  EXPECT_EQ(r.err, filled(c.err));
}

INSTANTIATE_TEST_SUITE_P(All, CountRecordsTest, testing::ValuesIn(kCountCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Only the first 20 malformed lines are named; the other 10 are summed up in one line.
TEST(Records, ManyMalformedLinesAreCountedAndTheFirstNamed) {
  TempDir dir;
  write_file(dir.file("a.txt"), "a.org\n");
  std::string input;
  for (int i = 0; i < 30; ++i) input += "garbage\n";
  const CliResult r = run_cli({"records", "--whitelist", dir.file("a.txt")}, input);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("30 lines read: 0 records (0 local, 0 of them of the current lists), 30 "
                       "malformed\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("line 20: malformed"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("line 21: malformed"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("and 10 more malformed lines"), std::string::npos) << r.err;
}

// An unreadable list ends the run with status 2 before any count is printed.
TEST(Records, AListThatCannotBeReadStopsTheCount) {
  TempDir dir;
  const CliResult r = run_cli({"records", "--whitelist", dir.file("missing.txt")}, "");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "webrelay-whitelist: " + dir.file("missing.txt") +
                       ": cannot open: No such file or directory\n");
}

}  // namespace
