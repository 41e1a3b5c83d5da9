// Which whitelist files may decide: checked as an ordinary user, in a
// folder that root prepares with files of several owners.
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>

#include "list_trust.h"
#include "test_util.h"

namespace {

using testutil::kNobody;
using testutil::kNobodyGid;
using testutil::kNobodyUid;

// A uid used only as an owner number, so the cases need no account for it.
constexpr uid_t kOtherUid = 12345;  // neither the user nor root

struct TrustCase {
  const char *name;
  // Prepares home (the user's, with .vnc) for the list home/.vnc/list.
  void (*setup)(const std::string &home);
  fwhub::ListOwners owners;
  // The expected output line. Each @ is replaced by the home folder's path before the comparison.
  const char *outcome;  // what the user sees, with @ standing for home
};

void PrintTo(const TrustCase &c, std::ostream *out) { *out << c.name; }

// Uses lchown, so a symbolic link itself would get the owner rather than its target. The group is
// always nobody's.
void own(const std::string &path, uid_t owner, mode_t mode) {
  ASSERT_EQ(lchown(path.c_str(), owner, kNobodyGid), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// The list holds "entry\n", so a list that takes part prints "takes part: entry".
void list(const std::string &home, uid_t owner, mode_t mode) {
  ASSERT_NO_FATAL_FAILURE(testutil::write_file(home + "/.vnc/list", "entry\n"));
  ASSERT_NO_FATAL_FAILURE(own(home + "/.vnc/list", owner, mode));
}

// The reader is always nobody. A list owned by nobody or by root takes part unless group or others
// may write it. The same holds for .vnc and home. A root-owned home that only lets through (0711)
// is accepted. With kRoot required, home must belong to root. A fifo or a symbolic link is
// refused. A missing list or folder is "missing", not a refusal. A root-owned list with mode 0600
// cannot be opened by nobody, so its refusal carries the error text, the owner and the mode.
const TrustCase kTrustCases[] = {
    {"OwnList", [](const std::string &home) { list(home, kNobodyUid, 0644); },
     fwhub::ListOwners::kUserOrRoot, "takes part: entry"},
    {"OwnPrivateList", [](const std::string &home) { list(home, kNobodyUid, 0600); },
     fwhub::ListOwners::kUserOrRoot, "takes part: entry"},
    {"RootsList", [](const std::string &home) { list(home, 0, 0644); },
     fwhub::ListOwners::kUserOrRoot, "takes part: entry"},
    {"RootsUnreadableList", [](const std::string &home) { list(home, 0, 0600); },
     fwhub::ListOwners::kUserOrRoot,
     "refused: @/.vnc/list cannot be read: Permission denied (owner root, mode 0600)"},
    {"AnotherUsersList", [](const std::string &home) { list(home, kOtherUid, 0644); },
     fwhub::ListOwners::kUserOrRoot, "refused: @/.vnc/list belongs to another user"},
    {"GroupWritableList", [](const std::string &home) { list(home, kNobodyUid, 0620); },
     fwhub::ListOwners::kUserOrRoot, "refused: @/.vnc/list may be written by group or others"},
    {"OtherWritableList", [](const std::string &home) { list(home, kNobodyUid, 0602); },
     fwhub::ListOwners::kUserOrRoot, "refused: @/.vnc/list may be written by group or others"},
    {"OwnListButRootRequired", [](const std::string &home) { list(home, kNobodyUid, 0644); },
     fwhub::ListOwners::kRoot, "refused: @ does not belong to root"},
    {"GroupWritableVncFolder",
     [](const std::string &home) {
       list(home, kNobodyUid, 0644);
       own(home + "/.vnc", kNobodyUid, 0775);
     },
     fwhub::ListOwners::kUserOrRoot, "refused: @/.vnc may be written by group or others"},
    {"RootsVncFolder",
     [](const std::string &home) {
       list(home, kNobodyUid, 0644);
       own(home + "/.vnc", 0, 0755);
     },
     fwhub::ListOwners::kUserOrRoot, "takes part: entry"},
    {"RootsHomeThatOnlyLetsThrough",
     [](const std::string &home) {
       list(home, kNobodyUid, 0644);
       own(home, 0, 0711);
     },
     fwhub::ListOwners::kUserOrRoot, "takes part: entry"},
    {"AnotherUsersHome",
     [](const std::string &home) {
       list(home, kNobodyUid, 0644);
       own(home, kOtherUid, 0755);
     },
     fwhub::ListOwners::kUserOrRoot, "refused: @ belongs to another user"},
    {"Fifo",
     [](const std::string &home) {
       ASSERT_EQ(mkfifo((home + "/.vnc/list").c_str(), 0644), 0);
       own(home + "/.vnc/list", kNobodyUid, 0644);
     },
     fwhub::ListOwners::kUserOrRoot, "refused: @/.vnc/list is not a regular file"},
    {"LinkToOwnFile",
     [](const std::string &home) {
       testutil::write_file(home + "/real", "entry\n");
       own(home + "/real", kNobodyUid, 0644);
       ASSERT_EQ(symlink("../real", (home + "/.vnc/list").c_str()), 0);
     },
     fwhub::ListOwners::kUserOrRoot, "refused: @/.vnc/list is a symbolic link"},
    {"VncFolderIsALink",
     [](const std::string &home) {
       // The real folder is renamed and a link named .vnc put in its place, so the list file
       // itself is ordinary and only the folder is a link.
       std::filesystem::rename(home + "/.vnc", home + "/vnc");
       testutil::write_file(home + "/vnc/list", "entry\n");
       own(home + "/vnc/list", kNobodyUid, 0644);
       ASSERT_EQ(symlink("vnc", (home + "/.vnc").c_str()), 0);
     },
     fwhub::ListOwners::kUserOrRoot, "refused: @/.vnc is a symbolic link"},
    {"Missing", [](const std::string &) {}, fwhub::ListOwners::kUserOrRoot, "missing"},
    {"MissingFolder", [](const std::string &home) { std::filesystem::remove(home + "/.vnc"); },
     fwhub::ListOwners::kUserOrRoot, "missing"},
};

// What the user sees of the list home/.vnc/list.
void print_outcome(const std::string &home, fwhub::ListOwners owners) {
  // Three outcomes are told apart. An open file takes part and prints its first line. A refusal
  // text means refused. Neither means missing.
  fwhub::TrustedList found = fwhub::open_trusted_list(home + "/.vnc/list", home, owners);
  char line[64] = "";
  if (found.file) {
    // The first line keeps its newline, since "entry\n" fits in 64 bytes. That is why the printf
    // adds none.
    std::fgets(line, sizeof line, found.file.get());
    std::printf("takes part: %s", line);
  } else if (!found.refusal.empty()) {
    std::printf("refused: %s\n", found.refusal.c_str());
  } else {
    std::printf("missing\n");
  }
}

// Each case is asked as the user nobody, once as usual and once in a mount
// namespace whose /proc is an empty folder: no part of the check may need
// /proc (a list is read through the descriptor it was checked on, not
// reopened by its name below /proc/self/fd).
class ListTrustTest : public testing::TestWithParam<std::tuple<TrustCase, bool>> {
 protected:
  void SetUp() override {
    // Only root can give files to uid 0, nobody and another user, so the test is skipped without
    // root.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to several users";
    if (!base_.unavailable().empty()) GTEST_SKIP() << base_.unavailable();
    // home and .vnc start owned by nobody with mode 0755. Each case's setup then changes only what
    // it tests.
    ASSERT_EQ(mkdir(home_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((home_ + "/.vnc").c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(own(home_, kNobodyUid, 0755));
    ASSERT_NO_FATAL_FAILURE(own(home_ + "/.vnc", kNobodyUid, 0755));
    ASSERT_NO_FATAL_FAILURE(std::get<0>(GetParam()).setup(home_));
  }
  // base_ must stay declared before home_, since home_ is initialised from it. other_users lets
  // nobody reach the folder.
  const testutil::TempDir base_{testutil::TempDir::Reach::other_users};
  const std::string home_ = base_.file("home");
};

TEST_P(ListTrustTest, OnlyListsThatNoOtherUserControlsTakePart) {
  const auto &[c, without_proc] = GetParam();
  const fwhub::ListOwners owners = c.owners;
  const std::string home = home_;
  testutil::ChildResult child;
  if (!without_proc) {
    child = testutil::run_in_child([&] { print_outcome(home, owners); }, kNobody);
  } else {
    child = testutil::run_in_child([&] {
      // The child takes a private mount namespace and marks / private recursively, so the empty
      // tmpfs over /proc stays within this child. It then confirms /proc/self is gone and drops
      // supplementary groups, then the gid, then the uid. The uid must go last: once it is
      // nobody's, the groups can no longer be changed.
      if (unshare(CLONE_NEWNS) != 0 ||
          mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("tmpfs", "/proc", "tmpfs", 0, "mode=0755") != 0 ||
          access("/proc/self", F_OK) == 0 || setgroups(0, nullptr) != 0 ||
          setgid(kNobodyGid) != 0 || setuid(kNobodyUid) != 0) {
        // This line matches no expected outcome, so a failed setup fails the case.
        std::printf("cannot hide /proc or become nobody\n");
        return;
      }
      print_outcome(home, owners);
      // Ended at once: a leak checker's pass at exit needs /proc (the same
      // check with /proc is looked over for leaks).
      std::fflush(stdout);
      _exit(0);
    });
  }
  ASSERT_TRUE(child.exited);
  ASSERT_EQ(child.status, 0);
  std::string expected = std::string(c.outcome) + "\n";
  // Each @ becomes the home path. For example, "refused: @/.vnc is a symbolic link" becomes
  // "refused: <home>/.vnc is a symbolic link".
  for (std::size_t at; (at = expected.find('@')) != std::string::npos;)
    expected.replace(at, 1, home);
  EXPECT_EQ(child.output, expected);
}

// Each case runs twice: as usual, and once with "WithoutProc" added to its name for the run with
// /proc hidden.
INSTANTIATE_TEST_SUITE_P(All, ListTrustTest,
                         testing::Combine(testing::ValuesIn(kTrustCases), testing::Bool()),
                         [](const auto &info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "WithoutProc" : "");
                         });

}  // namespace
