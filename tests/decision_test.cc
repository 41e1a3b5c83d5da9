// Where an address goes, as the library decides it once for webrelay and
// webrelay-whitelist: the list, line and piece, the attempt, what each '*'
// took, and what became of every list.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "decision.h"
#include "test_util.h"

namespace {

namespace whitelist = fwhub::whitelist;
using testutil::capture_stdout;
using testutil::TempDir;
using testutil::write_file;
using whitelist::Attempt;
using whitelist::ListStatus;

// How one of the two lists is set up.
struct ListSetup {
  // kFile writes content at the path, kMissing leaves the path empty, kFolder makes a directory
  // there, and kNoPath gives the list no path at all.
  enum Form { kFile, kMissing, kFolder, kNoPath } form;
  // Read only for kFile; the other forms ignore it.
  std::string content;
};
ListSetup file(std::string content) { return {ListSetup::kFile, std::move(content)}; }
const ListSetup kMissing{ListSetup::kMissing, ""};
const ListSetup kFolder{ListSetup::kFolder, ""};
// make() returns no path for this form, as the individual list has when HOME is unset.
const ListSetup kNoHome{ListSetup::kNoPath, ""};

// What decide should report for one list: its status and how many entries it counted before it
// stopped.
struct Outcome {
  ListStatus status;
  int entries;
};

struct DecisionCase {
  const char *name;
  ListSetup common;
  ListSetup individual;
  std::string url;
  Outcome lists[2];
  // Index into the two lists, 0 common and 1 individual; the fields after it keep their defaults
  // when no list decides.
  int deciding_list;  // -1 for none
  int line = 0;
  int piece = 0;
  Attempt attempt = Attempt::kNoMatch;
  const char *written = "";
  const char *normalized = "";
  // One pair per '*' in the deciding entry, in order: the star text and the part of the address it
  // matched.
  std::vector<std::pair<std::string, std::string>> takes = {};  // stars, taken
};

// Short names that keep the rows of kCases on few lines.
constexpr Outcome kMatched1{ListStatus::kMatched, 1};
constexpr Outcome kNotConsulted{ListStatus::kNotConsulted, 0};
constexpr Outcome kNotReadable{ListStatus::kNotReadable, 0};
constexpr Attempt kFirst = Attempt::kFirst;
constexpr Attempt kSecond = Attempt::kSecond;
constexpr Attempt kNone = Attempt::kNoMatch;

const DecisionCase kCases[] = {
    {"NoLists", kMissing, kMissing, "https://example.com", {kNotReadable, kNotReadable}, -1},
    {"CommonDecidesAndTheIndividualIsNotRead",
     file("a.org\nexample.com/*\n"),
     file("example.com\n"),
     "https://example.com/x",
     {{ListStatus::kMatched, 2}, kNotConsulted},
     0,
     2,
     0,
     kFirst,
     "example.com/*",
     "example.com/*",
     {{"*", "x"}}},
    {"IndividualWhenTheCommonMisses",
     file("a.org\n"),
     file("# mine\n\nb.org\nexample.com\n"),
     "https://EXAMPLE.com/",
     {{ListStatus::kReadToEnd, 1}, {ListStatus::kMatched, 2}},
     1,
     4,
     0,
     kFirst,
     "example.com",
     "example.com"},
    {"IndividualWithoutTheCommon",
     kMissing,
     file("example.com\n"),
     "example.com",
     {kNotReadable, kMatched1},
     1,
     1,
     0,
     kFirst,
     "example.com",
     "example.com"},
    {"HomeUnset",
     file("a.org\n"),
     kNoHome,
     "https://example.com",
     {{ListStatus::kReadToEnd, 1}, {ListStatus::kNoPath, 0}},
     -1},
    {"HomeUnsetBehindAMatch",
     file("*\n"),
     kNoHome,
     "https://example.com",
     {kMatched1, {ListStatus::kNoPath, 0}},
     0,
     1,
     0,
     kFirst,
     "*",
     "*",
     {{"*", "example.com"}}},
    {"FirstOfSeveralMatches",
     file("*.org\nx.org\n*\n"),
     kMissing,
     "http://x.org",
     {kMatched1, kNotConsulted},
     0,
     1,
     0,
     kFirst,
     "*.org",
     "*.org",
     {{"*", "x"}}},
    {"SecondAttemptWithoutTheTrailingSlashStar",
     file("*.example.com/*\n"),
     kMissing,
     "https://www.example.com",
     {kMatched1, kNotConsulted},
     0,
     1,
     0,
     kSecond,
     "*.example.com/*",
     "*.example.com/*",
     {{"*", "www"}}},
    {"WrittenKeepsCaseSchemeAndSlash",
     file("  HTTPS://*.Example.COM/ \r\n"),
     kMissing,
     "https://a.example.com",
     {kMatched1, kNotConsulted},
     0,
     1,
     0,
     kFirst,
     "HTTPS://*.Example.COM/",
     "*.example.com",
     {{"*", "a"}}},
    {"EveryStarTakes",
     file("*.cdn.*.net/*\n"),
     kMissing,
     "https://img.cdn.eu-west.net/a/b.png",
     {kMatched1, kNotConsulted},
     0,
     1,
     0,
     kFirst,
     "*.cdn.*.net/*",
     "*.cdn.*.net/*",
     {{"*", "img"}, {"*", "eu-west"}, {"*", "a/b.png"}}},
    {"TheDotRelaxationTakesNothing",
     file("*.example.com\n"),
     kMissing,
     "https://example.com",
     {kMatched1, kNotConsulted},
     0,
     1,
     0,
     kFirst,
     "*.example.com",
     "*.example.com",
     {{"*", ""}}},
    {"SecondPieceOfALongLine",
     file("a.org\n" + std::string(4094, 'x') + "example.com\nb.org\n"),
     kMissing,
     "https://example.com",
     {{ListStatus::kMatched, 3}, kNotConsulted},
     0,
     2,
     1,
     kFirst,
     "example.com",
     "example.com"},
    {"CrLfLines",
     file("a.org\r\nb.org\r\nexample.com\r\n"),
     kMissing,
     "https://example.com",
     {{ListStatus::kMatched, 3}, kNotConsulted},
     0,
     3,
     0,
     kFirst,
     "example.com",
     "example.com"},
    {"NulByteEndsWhatALineSays",
     file(std::string("x\0y\nexample.com\n", 16)),
     kMissing,
     "https://example.com",
     {{ListStatus::kMatched, 2}, kNotConsulted},
     0,
     2,
     0,
     kFirst,
     "example.com",
     "example.com"},
    {"CommentsAndBlanksAreNoEntries",
     file("#example.com\n  # example.com\n \t \n"),
     kMissing,
     "https://example.com",
     {{ListStatus::kReadToEnd, 0}, kNotReadable},
     -1},
    {"EmptyList",
     file(""),
     file("example.com\n"),
     "https://example.com",
     {{ListStatus::kReadToEnd, 0}, kMatched1},
     1,
     1,
     0,
     kFirst,
     "example.com",
     "example.com"},
    // A folder opens, and fails at its first read: it takes no part, and the
    // next list is read.
    {"FolderIsRefused",
     kFolder,
     file("example.com\n"),
     "https://example.com",
     {{ListStatus::kRefused, 0}, kMatched1},
     1,
     1,
     0,
     kFirst,
     "example.com",
     "example.com"},
    {"NothingMatches",
     file("a.org\nb.org\n"),
     file("c.org\n"),
     "https://example.com",
     {{ListStatus::kReadToEnd, 2}, {ListStatus::kReadToEnd, 1}},
     -1},
    {"HostStarStaysInTheHost",
     file("*.example.com/*\n"),
     kMissing,
     "https://evil.net/?.example.com/",
     {{ListStatus::kReadToEnd, 1}, kNotReadable},
     -1},
    {"OneWebSchemeOnly",
     file("intranet.corp\n"),
     kMissing,
     "https://http://intranet.corp",
     {{ListStatus::kReadToEnd, 1}, kNotReadable},
     -1},
    {"RefusedBeforeAnyListIsRead",
     file("*\n"),
     file("*\n"),
     "--kiosk",
     {kNotConsulted, kNotConsulted},
     -1},
};

// gtest prints a parameter through this, so a failing case shows its name.
std::ostream &operator<<(std::ostream &out, const DecisionCase &c) { return out << c.name; }

// Each test gets a fresh TempDir, so the two lists of one case never see another case's files.
class DecisionTest : public testing::TestWithParam<DecisionCase> {
 protected:
  // The list's path, made as setup says.
  std::optional<std::string> make(const ListSetup &setup, const std::string &name) {
    // The path is built for every form, but kNoPath drops it below.
    const std::string path = dir_.file(name);
    switch (setup.form) {
      case ListSetup::kNoPath: return std::nullopt;
      // The path points at nothing, so opening it fails with ENOENT, which the test checks for the
      // common list.
      case ListSetup::kMissing: break;
      // EXPECT, not ASSERT, because gtest's ASSERT_* can only be used in functions that return
      // void. The directory opens, then fails at its first read, which gives kRefused.
      case ListSetup::kFolder: EXPECT_EQ(mkdir(path.c_str(), 0700), 0); break;
      case ListSetup::kFile: write_file(path, setup.content); break;
    }
    return path;
  }
  TempDir dir_;
};

TEST_P(DecisionTest, NamesWhatDecidedAndWhatBecameOfEachList) {
  const DecisionCase &c = GetParam();
  // The order is common, then individual; decide reports the lists in the same order, and the
  // checks below index both by i.
  const std::vector<whitelist::List> lists = {
      {whitelist::ListRole::kCommon, make(c.common, "common.txt")},
      {whitelist::ListRole::kIndividual, make(c.individual, "individual.txt")}};
  const whitelist::Decision d = whitelist::decide(c.url, lists);

  // decide reports every list it is given, including one it never read or one without a path.
  ASSERT_EQ(d.lists.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(d.lists[i].role, lists[i].role);
    EXPECT_EQ(d.lists[i].path, lists[i].path);
    EXPECT_EQ(d.lists[i].status, c.lists[i].status) << "list " << i;
    EXPECT_EQ(d.lists[i].entries, c.lists[i].entries) << "list " << i;
  }
  // Only a missing common list gives ENOENT. A folder opens and fails only at its read, so it
  // expects 0, as a file does.
  EXPECT_EQ(d.lists[0].error, c.common.form == ListSetup::kMissing ? ENOENT : 0);
  EXPECT_EQ(d.local(), c.deciding_list >= 0);
  // With no deciding entry there is nothing more to compare.
  if (c.deciding_list < 0) {
    EXPECT_FALSE(d.deciding.has_value());
    return;
  }
  ASSERT_TRUE(d.deciding.has_value());
  const whitelist::DecidingEntry &e = *d.deciding;
  EXPECT_EQ(e.list, static_cast<std::size_t>(c.deciding_list));
  EXPECT_EQ(e.line, c.line);
  EXPECT_EQ(e.piece, c.piece);
  EXPECT_EQ(e.attempt, c.attempt);
  EXPECT_EQ(e.written, c.written);
  EXPECT_EQ(e.normalized, c.normalized);
  std::vector<std::pair<std::string, std::string>> takes;
  // The Take values are flattened into pairs, so one vector comparison checks their order and
  // content.
  for (const whitelist::Take &take : e.takes) takes.emplace_back(take.stars, take.taken);
  EXPECT_EQ(takes, c.takes);
}

// Each case is named by its name field; gtest accepts only letters, digits and underscores there,
// which all names keep to.
INSTANTIATE_TEST_SUITE_P(All, DecisionTest, testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Precedence traced step by step: with no entry the verdict is remote, a deciding entry makes it
// local, host_refused turns it back to remote, and refused wins over both.
TEST(Decision, VerdictFollowsRefusalHostRuleAndEntry) {
  whitelist::Decision d;
  EXPECT_EQ(d.verdict(), whitelist::Verdict::kRemote);
  d.deciding.emplace();
  EXPECT_EQ(d.verdict(), whitelist::Verdict::kLocal);
  d.host_refused = true;
  EXPECT_EQ(d.verdict(), whitelist::Verdict::kRemote);
  d.refused = true;
  EXPECT_EQ(d.verdict(), whitelist::Verdict::kRefused);
}

// The address's bound: an address of exactly 4096 bytes is whole; a longer
// one is cut to them, and is decided as cut.
TEST(Decision, CutsTheAddressAtItsBound) {
  TempDir dir;
  const std::string path = dir.file("list.txt");
  const std::string kept = "https://example.com/" + std::string(4096 - 20, 'a');
  ASSERT_EQ(kept.size(), whitelist::kMaxAddressBytes);
  ASSERT_NO_FATAL_FAILURE(write_file(path, kept.substr(8) + "\n"));
  const std::vector<whitelist::List> lists = {{whitelist::ListRole::kOnly, path}};

  const whitelist::Decision whole = whitelist::decide(kept, lists);
  EXPECT_FALSE(whole.cut);
  EXPECT_EQ(whole.url, kept);
  EXPECT_TRUE(whole.local());

  // Adding "/more" goes past the bound. The address is cut back to kept, still matches, and sets
  // cut.
  const whitelist::Decision cut = whitelist::decide(kept + "/more", lists);
  EXPECT_TRUE(cut.cut);
  EXPECT_EQ(cut.url, kept);
  EXPECT_TRUE(cut.local());
  EXPECT_EQ(cut.normalized_url, kept.substr(8));
}

TEST(Decision, HeldAddressEndsAtItsBoundOrANul) {
  // The held address stops at the first NUL: the 7 bytes "a.org\0b" give "a.org".
  EXPECT_EQ(whitelist::held_address(std::string("a.org\0b", 7)), "a.org");
  EXPECT_EQ(whitelist::held_address(std::string(5000, 'x')).size(), 4096u);
  EXPECT_EQ(whitelist::held_address(""), "");
}

TEST(Decision, RefusesOnlyALeadingDash) {
  // Only a '-' as the first byte refuses the address; an empty address, a dash inside, or a
  // leading blank does not. With "--kiosk", no list is consulted.
  EXPECT_TRUE(whitelist::is_refused_address("-x"));
  EXPECT_TRUE(whitelist::is_refused_address("--kiosk"));
  EXPECT_FALSE(whitelist::is_refused_address(""));
  EXPECT_FALSE(whitelist::is_refused_address("a-b"));
  EXPECT_FALSE(whitelist::is_refused_address(" -x"));
}

TEST(Decision, WebrelaysListsAreTheCommonOneThenTheOneBelowHome) {
  {
    // HOME ends in a slash to show that the seam is joined as it stands.
    testutil::ScopedEnv home("HOME", "/home/u/");
    const std::vector<whitelist::List> lists = whitelist::webrelay_lists();
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].role, whitelist::ListRole::kCommon);
    EXPECT_EQ(lists[0].path, "/etc/webrelay/URL_Whitelist.txt");
    EXPECT_EQ(lists[1].role, whitelist::ListRole::kIndividual);
    // No slash is added or removed at the seam.
    EXPECT_EQ(lists[1].path, "/home/u//.vnc/URL_Whitelist.txt");
  }
  // With HOME unset there is still a second list, but it has no path; the HomeUnset cases in
  // kCases report it as kNoPath.
  testutil::ScopedEnv no_home("HOME", nullptr);
  EXPECT_EQ(whitelist::individual_list_path(), std::nullopt);
  EXPECT_EQ(whitelist::webrelay_lists().at(1).path, std::nullopt);
}

// webrelay's progress, printed while the decision is taken: a list that
// does not open prints nothing, each list read prints what
// is_in_url_whitelist prints, and a match ends the reading.
TEST(Decision, PrintsTheProgressOfEachListItReads) {
  TempDir dir;
  const std::string common = dir.file("common.txt");
  const std::string individual = dir.file("individual.txt");
  const std::string third = dir.file("third.txt");
  ASSERT_NO_FATAL_FAILURE(write_file(common, "a.org\n"));
  ASSERT_NO_FATAL_FAILURE(write_file(individual, "# mine\n*.Example.com/*\nb.org\n"));
  ASSERT_NO_FATAL_FAILURE(write_file(third, "*\n"));
  const std::vector<whitelist::List> lists = {
      {whitelist::ListRole::kCommon, dir.file("missing.txt")},
      {whitelist::ListRole::kCommon, common},
      {whitelist::ListRole::kIndividual, individual},
      {whitelist::ListRole::kOnly, third}};
  const std::string url = "https://WWW.example.com";

  bool local = false;
  // Echo::kExact turns the printing on. Each line read is printed lowercased and with its last two
  // characters; the comment line "# mine" is not printed.
  const std::string output = capture_stdout(
      [&] { local = whitelist::decide(url, lists, whitelist::Echo::kExact).local(); });
  EXPECT_TRUE(local);
  EXPECT_EQ(output, "* Check URL '" + url + "' in whitelist '" + common +
                        "'\n"
                        "URL to compare is now: www.example.com\n"
                        "Read line from whitelist: a.org\n"
                        "final chars: rg\n"
                        "* Check URL '" +
                        url + "' in whitelist '" + individual +
                        "'\n"
                        "URL to compare is now: www.example.com\n"
                        "Read line from whitelist: *.example.com/*\n"
                        "final chars: /*\n");
  // The same decision, silent.
  EXPECT_EQ(capture_stdout([&] { whitelist::decide(url, lists); }), "");
}

}  // namespace
