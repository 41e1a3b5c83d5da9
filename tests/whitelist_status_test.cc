// webrelay-whitelist status: each list that webrelay consults, whether it
// takes part and why not, checked as an ordinary user against files that
// root prepares, and agreeing with the library's decision.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"
#include "decision.h"
#include "status.h"
#include "test_util.h"

namespace {

namespace whitelist = fwhub::whitelist;
using testutil::kNobody;
using testutil::kNobodyGid;
using testutil::kNobodyUid;
using webrelay::whitelist_tool::ListState;

constexpr uid_t kOtherUid = 12345;  // neither the user nor root

// Gives path to owner with group kNobodyGid, then sets its mode. The ASSERTs only return from own,
// so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test. lchown changes a symlink itself,
// not what it points to.
void own(const std::string &path, uid_t owner, mode_t mode) {
  ASSERT_EQ(lchown(path.c_str(), owner, kNobodyGid), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// A list of three entries: one error (covered by the first), one warning.
const char *const kList = "*.corp.example/*\nwiki.corp.example\nexample.com*\n";

// Writes kList first, then hands the file over, because the test creates each file as root.
void list(const std::string &path, uid_t owner, mode_t mode) {
  ASSERT_NO_FATAL_FAILURE(testutil::write_file(path, kList));
  ASSERT_NO_FATAL_FAILURE(own(path, owner, mode));
}

// One row of the parameterized test: a file layout below top, and the line and exit status that
// status must give for it.
struct StatusCase {
  const char *name;
  // Prepares top (the folder the list's trust starts from: the home folder,
  // or the stand-in of /etc/webrelay) for the list top/.vnc/URL_Whitelist.txt.
  void (*setup)(const std::string &top);
  // Also picks the list's role at the top of the test: kRoot makes it the common list, anything
  // else the individual one.
  fwhub::ListOwners owners;
  const char *line;  // what status prints, @ standing for top
  // Exit status of print_status. A list that takes part gives 0, and so does a missing one; every
  // other refusal in the table gives 1.
  int status;
};

// gtest prints a parameter with PrintTo, so failure messages show the case name rather than the
// raw bytes of the struct.
void PrintTo(const StatusCase &c, std::ostream *out) { *out << c.name; }

std::string listed(const std::string &top) { return top + "/.vnc/URL_Whitelist.txt"; }

// Each setup runs as root after the test has made top and top/.vnc, both owned by nobody with mode
// 0755. A setup only adds to that layout or changes it.
const StatusCase kStatusCases[] = {
    {"OwnList", [](const std::string &top) { list(listed(top), kNobodyUid, 0644); },
     fwhub::ListOwners::kUserOrRoot,
     "Individual whitelist: @/.vnc/URL_Whitelist.txt (takes part; 3 entries; lint: 1 error, 1 "
     "warning)",
     0},
    {"EmptyList",
     [](const std::string &top) {
       // A file that holds only a comment still takes part, with 0 entries.
       testutil::write_file(listed(top), "# nothing yet\n");
       own(listed(top), kNobodyUid, 0600);
     },
     fwhub::ListOwners::kUserOrRoot,
     "Individual whitelist: @/.vnc/URL_Whitelist.txt (takes part; 0 entries; lint: 0 errors, 0 "
     "warnings)",
     0},
    {"Missing", [](const std::string &) {}, fwhub::ListOwners::kUserOrRoot,
     "Individual whitelist: @/.vnc/URL_Whitelist.txt (takes no part: missing)", 0},
    {"RootsUnreadableList", [](const std::string &top) { list(listed(top), 0, 0600); },
     fwhub::ListOwners::kUserOrRoot,
     "Individual whitelist: @/.vnc/URL_Whitelist.txt (takes no part: @/.vnc/URL_Whitelist.txt "
     "cannot be read: Permission denied (owner root, mode 0600))",
     1},
    {"OwnListWithoutReadPermission",
     [](const std::string &top) { list(listed(top), kNobodyUid, 0200); },
     fwhub::ListOwners::kUserOrRoot,
     "Individual whitelist: @/.vnc/URL_Whitelist.txt (takes no part: @/.vnc/URL_Whitelist.txt "
     "cannot be read: Permission denied (owner nobody, mode 0200))",
     1},
    {"Fifo",
     [](const std::string &top) {
       // A fifo and a folder at the list's path give the same reason: not a regular file.
       ASSERT_EQ(mkfifo(listed(top).c_str(), 0644), 0);
       own(listed(top), kNobodyUid, 0644);
     },
     fwhub::ListOwners::kUserOrRoot,
     "Individual whitelist: @/.vnc/URL_Whitelist.txt (takes no part: @/.vnc/URL_Whitelist.txt is "
     "not a regular file)",
     1},
    {"Folder",
     [](const std::string &top) {
       ASSERT_EQ(mkdir(listed(top).c_str(), 0755), 0);
       own(listed(top), kNobodyUid, 0755);
     },
     fwhub::ListOwners::kUserOrRoot,
     "Individual whitelist: @/.vnc/URL_Whitelist.txt (takes no part: @/.vnc/URL_Whitelist.txt is "
     "not a regular file)",
     1},
    {"OthersMayWriteTheList", [](const std::string &top) { list(listed(top), kNobodyUid, 0666); },
     fwhub::ListOwners::kUserOrRoot,
     "Individual whitelist: @/.vnc/URL_Whitelist.txt (takes no part: @/.vnc/URL_Whitelist.txt may "
     "be written by group or others)",
     1},
    {"OthersMayWriteTheFolder",
     [](const std::string &top) {
       // The list itself is in order; only its folder's 0777 mode keeps it out, so the reason
       // names @/.vnc, not the file.
       list(listed(top), kNobodyUid, 0644);
       own(top + "/.vnc", kNobodyUid, 0777);
     },
     fwhub::ListOwners::kUserOrRoot,
     "Individual whitelist: @/.vnc/URL_Whitelist.txt (takes no part: @/.vnc may be written by "
     "group or others)",
     1},
    {"AnotherUsersList", [](const std::string &top) { list(listed(top), kOtherUid, 0644); },
     fwhub::ListOwners::kUserOrRoot,
     "Individual whitelist: @/.vnc/URL_Whitelist.txt (takes no part: @/.vnc/URL_Whitelist.txt "
     "belongs to another user)",
     1},
    {"CommonListOfRoot",
     [](const std::string &top) {
       // The whole chain from top down to the list belongs to root, as a common list requires.
       own(top, 0, 0755);
       own(top + "/.vnc", 0, 0755);
       list(listed(top), 0, 0644);
     },
     fwhub::ListOwners::kRoot,
     "Common whitelist: @/.vnc/URL_Whitelist.txt (takes part; 3 entries; lint: 1 error, 1 "
     "warning)",
     0},
    {"CommonListOfTheUser",
     [](const std::string &top) {
       // The folders are root's, but the file is nobody's. A common list fails even when the user
       // running the check owns it.
       own(top, 0, 0755);
       own(top + "/.vnc", 0, 0755);
       list(listed(top), kNobodyUid, 0644);
     },
     fwhub::ListOwners::kRoot,
     "Common whitelist: @/.vnc/URL_Whitelist.txt (takes no part: @/.vnc/URL_Whitelist.txt does "
     "not belong to root)",
     1},
};

class StatusTest : public testing::TestWithParam<StatusCase> {};

// As the user nobody: what status prints for the list and its exit status,
// and whether the library's decision read the same list.
TEST_P(StatusTest, TellsWhetherAListTakesPartAndWhyNot) {
  // Only root can chown files to nobody, to root and to kOtherUid.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to several users";
  // The child below runs as nobody, so the temporary folder must be reachable by users other than
  // its creator.
  const testutil::TempDir base(testutil::TempDir::Reach::other_users);
  if (!base.unavailable().empty()) GTEST_SKIP() << base.unavailable();
  const std::string top = base.file("top");
  // Gives top and .vnc to nobody before setup runs, so each case starts from a layout the user
  // owns.
  ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((top + "/.vnc").c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(own(top, kNobodyUid, 0755));
  ASSERT_NO_FATAL_FAILURE(own(top + "/.vnc", kNobodyUid, 0755));
  const StatusCase &c = GetParam();
  ASSERT_NO_FATAL_FAILURE(c.setup(top));

  const auto role = c.owners == fwhub::ListOwners::kRoot ? whitelist::ListRole::kCommon
                                                         : whitelist::ListRole::kIndividual;
  // The Trust starts at top, the folder the StatusCase comment names as the start of the list's
  // trust.
  const whitelist::List list{role, listed(top), whitelist::Trust{top, c.owners}};
  // Both the status and the decision are computed as nobody, so file permissions apply as they
  // would to that user. The child's stdout is what the test compares.
  const auto child = testutil::run_in_child(
      [&] {
        const ListState state = webrelay::whitelist_tool::list_state(list);
        const int status = webrelay::whitelist_tool::print_status({state}, stdout);
        // The list takes part for status exactly when a decision reads it.
        const whitelist::Decision d = whitelist::decide("https://wiki.corp.example/a", {list});
        const bool read = d.lists[0].status == whitelist::ListStatus::kMatched ||
                          d.lists[0].status == whitelist::ListStatus::kReadToEnd;
        std::printf("decision %s\n", read == state.takes_part ? "agrees" : "disagrees");
        std::fflush(stdout);
        // _Exit skips the flushing that exit would do, hence the fflush just above. The child's
        // exit status carries print_status's result.
        std::_Exit(status);
      },
      kNobody);
  // exited is false when the child ends by a signal, for example after a crash.
  ASSERT_TRUE(child.exited);
  std::string expected = std::string(c.line) + "\ndecision agrees\n";
  // Each pass replaces the first '@' that is left. For example, "@/.vnc may be written" becomes
  // top + "/.vnc may be written".
  for (std::size_t at; (at = expected.find('@')) != std::string::npos;)
    expected.replace(at, 1, top);
  EXPECT_EQ(child.output, expected);
  EXPECT_EQ(child.status, c.status);
}

// The case name becomes the test name, so names must stay unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(All, StatusTest, testing::ValuesIn(kStatusCases),
                         [](const auto &info) { return std::string(info.param.name); });

// HOME gives no list: nothing exists that could fail to take part.
TEST(Status, HomeThatGivesNoList) {
  struct Case {
    const char *home;  // null: unset
    const char *reason;
  };
  const Case cases[] = {
      {nullptr, "HOME is not set"},
      {"relative/home", "HOME is not an absolute path, so webrelay reads no list below it"},
  };
  for (const Case &c : cases) {
    const testutil::ScopedEnv env("HOME", c.home);
    // Index 1 is the individual list, as the expected "Individual whitelist" line shows.
    const ListState state = webrelay::whitelist_tool::list_state(whitelist::webrelay_lists()[1]);
    const std::string output = testutil::capture_stdout(
        [&] { EXPECT_EQ(webrelay::whitelist_tool::print_status({state}, stdout), 0); });
    EXPECT_EQ(output,
              std::string("Individual whitelist: none (takes no part: ") + c.reason + ")\n");
  }
}

// The command, with webrelay's own paths: a private /etc/webrelay and a
// scratch home, as the user nobody. A common list that nobody can read, as
// an administrator may deploy it (mode 0600), is named with its owner and
// mode, and fails the status.
TEST(Status, CommandNamesTheListsOfTheUserWhoRunsIt) {
  if (!testutil::can_use_mount_namespace())
    GTEST_SKIP() << "needs root for a private /etc/webrelay";
  const testutil::TempDir home(testutil::TempDir::Reach::other_users);
  if (!home.unavailable().empty()) GTEST_SKIP() << home.unavailable();
  // The individual list is nobody's with mode 0600, so only the user the command runs as can read
  // it.
  ASSERT_EQ(mkdir((home.path() + "/.vnc").c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(own(home.path(), kNobodyUid, 0755));
  ASSERT_NO_FATAL_FAILURE(own(home.path() + "/.vnc", kNobodyUid, 0755));
  ASSERT_NO_FATAL_FAILURE(list(home.path() + "/.vnc/URL_Whitelist.txt", kNobodyUid, 0600));

  // Runs the command as nobody in a grandchild, then prints its output followed by [exit status],
  // or [-1] when it did not exit normally. The printf runs in the outer child, so this output
  // lands in child.output.
  const auto status_as_nobody = [&] {
    const auto run = testutil::run_in_child(
        [&] {
          // HOME is set inside the nobody child, so the individual list resolves to the scratch
          // home.
          const testutil::ScopedEnv env("HOME", home.path().c_str());
          // run takes char**, so the strings sit in writable arrays; argv ends with a null, as
          // main's does.
          char program[] = "webrelay-whitelist", command[] = "status";
          char *argv[] = {program, command, nullptr};
          const int status = webrelay::whitelist_tool::run(2, argv, stdout, stderr);
          std::fflush(stdout);
          std::_Exit(status);
        },
        kNobody);
    std::printf("%s[%d]\n", run.output.c_str(), run.exited ? run.status : -1);
  };
  // Runs as root in a private mount of /etc/webrelay, so the writes below do not touch the real
  // folder.
  const auto child = testutil::run_in_child([&] {
    // Exit code 3 marks a failed setup, and the check further down reports it.
    if (!testutil::enter_private_etc_webrelay()) std::_Exit(3);
    const std::string common = "/etc/webrelay/URL_Whitelist.txt";
    // Root writes this file, so it is root's. One entry gives "1 entry".
    testutil::write_file(common, "intranet.corp\n");
    chmod(common.c_str(), 0644);
    status_as_nobody();
    // Mode 0600 on a root file means nobody cannot read it: the second run prints Permission
    // denied and exits 1.
    chmod(common.c_str(), 0600);
    status_as_nobody();
    // A missing common list takes no part, yet the status goes back to 0.
    unlink(common.c_str());
    status_as_nobody();
    std::fflush(stdout);
  });
  ASSERT_TRUE(child.exited);
  ASSERT_NE(child.status, 3) << "cannot make a private /etc/webrelay";
  // The same individual line appears in all three runs; kList gives 3 entries, 1 error and 1
  // warning.
  const std::string individual = "Individual whitelist: " + home.path() +
                                 "/.vnc/URL_Whitelist.txt (takes part; 3 entries; lint: 1 "
                                 "error, 1 warning)\n";
  // The three runs in order, with exit statuses 0, 1 and 0.
  EXPECT_EQ(child.output,
            "Common whitelist: /etc/webrelay/URL_Whitelist.txt (takes part; 1 entry; lint: 0 "
            "errors, 0 warnings)\n" +
                individual +
                "[0]\n"
                "Common whitelist: /etc/webrelay/URL_Whitelist.txt (takes no part: "
                "/etc/webrelay/URL_Whitelist.txt cannot be read: Permission denied (owner root, "
                "mode 0600))\n" +
                individual +
                "[1]\n"
                "Common whitelist: /etc/webrelay/URL_Whitelist.txt (takes no part: missing)\n" +
                individual + "[0]\n");
}

}  // namespace
