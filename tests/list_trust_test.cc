// Which whitelist files may decide: checked as an ordinary user, in a
// folder that root prepares with files of several owners.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "list_trust.h"
#include "test_util.h"

namespace {

using testutil::kNobody;
using testutil::kNobodyGid;
using testutil::kNobodyUid;

constexpr uid_t kOtherUid = 12345;  // neither the user nor root

struct TrustCase {
  const char *name;
  // Prepares home (the user's, with .vnc) for the list home/.vnc/list.
  void (*setup)(const std::string &home);
  fwhub::ListOwners owners;
  const char *outcome;  // what the user sees, with @ standing for home
};

void PrintTo(const TrustCase &c, std::ostream *out) { *out << c.name; }

void own(const std::string &path, uid_t owner, mode_t mode) {
  ASSERT_EQ(lchown(path.c_str(), owner, kNobodyGid), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

void list(const std::string &home, uid_t owner, mode_t mode) {
  ASSERT_NO_FATAL_FAILURE(testutil::write_file(home + "/.vnc/list", "entry\n"));
  ASSERT_NO_FATAL_FAILURE(own(home + "/.vnc/list", owner, mode));
}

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

class ListTrustTest : public testing::TestWithParam<TrustCase> {};

TEST_P(ListTrustTest, OnlyListsThatNoOtherUserControlsTakePart) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to several users";
  const testutil::TempDir base(testutil::TempDir::Reach::other_users);
  if (!base.unavailable().empty()) GTEST_SKIP() << base.unavailable();
  const std::string home = base.file("home");
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((home + "/.vnc").c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(own(home, kNobodyUid, 0755));
  ASSERT_NO_FATAL_FAILURE(own(home + "/.vnc", kNobodyUid, 0755));
  ASSERT_NO_FATAL_FAILURE(GetParam().setup(home));

  const fwhub::ListOwners owners = GetParam().owners;
  const auto child = testutil::run_in_child(
      [&] {
        fwhub::TrustedList found = fwhub::open_trusted_list(home + "/.vnc/list", home, owners);
        char line[64] = "";
        if (found.file) {
          std::fgets(line, sizeof line, found.file.get());
          std::printf("takes part: %s", line);
        } else if (!found.refusal.empty()) {
          std::printf("refused: %s\n", found.refusal.c_str());
        } else {
          std::printf("missing\n");
        }
      },
      kNobody);
  ASSERT_TRUE(child.exited);
  ASSERT_EQ(child.status, 0);
  std::string expected = std::string(GetParam().outcome) + "\n";
  for (std::size_t at; (at = expected.find('@')) != std::string::npos;)
    expected.replace(at, 1, home);
  EXPECT_EQ(child.output, expected);
}

INSTANTIATE_TEST_SUITE_P(All, ListTrustTest, testing::ValuesIn(kTrustCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
