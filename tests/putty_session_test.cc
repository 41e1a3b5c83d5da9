// The PuTTY data and sessions directories and the default session file.
//
// The application-data directory is read once per process, so every case runs
// in a child process with its own APPDATA.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using testutil::ChildResult;

constexpr char kDefaultSession[] =
    "WinTitle\\FW-Hub%20Admin-Login\\\n"
    "ScrollBar\\0\\\n"
    "GssapiFwd\\1\\\n"
    "FontHeight\\12\\\n"
    "FontCharSet\\0\\\n"
    "FontIsBold\\0\\\n"
    "Font\\Courier%20New\\\n"
    "TermHeight\\40\\\n"
    "TermWidth\\140\\\n"
    "AgentFwd\\1\\\n"
    "AuthGSSAPI\\1\\\n"
    "AuthKI\\1\\\n"
    "LineCodePage\\UTF-8\\\n"
    "TerminalType\\linux\\\n";
static_assert(sizeof kDefaultSession - 1 == 227);

constexpr char kFatal[] = "Scherwiegender Fehler: ";

// The entries below a base directory when APPDATA is base/appdata: every
// backslash is part of a name, so all of them are entries of base itself.
struct SessionPaths {
  explicit SessionPaths(const std::string &base)
      : appdata(base + "/appdata"),
        vnc(appdata + "\\vnc"),
        data(appdata + "\\FWHubPuttyData"),
        sessions(data + "\\sessions"),
        file(sessions + "\\Default%20Settings") {}
  std::string appdata, vnc, data, sessions, file;
};

// Runs body in a child with APPDATA set and the file-creation mask 022; as
// the user nobody when drop is set.
ChildResult run_with_appdata(const SessionPaths &paths, const std::function<void()> &body,
                             bool drop = false) {
  return testutil::run_in_child(
      [&] {
        umask(022);
        setenv("APPDATA", paths.appdata.c_str(), 1);
        body();
      },
      drop ? std::optional(testutil::kNobody) : std::nullopt);
}

// Root runs the lookups as nobody, since root may write anywhere; their
// scratch folder then lies where nobody can reach it.
testutil::TempDir::Reach reach_for(bool drop) {
  return drop ? testutil::TempDir::Reach::other_users : testutil::TempDir::Reach::owner;
}

void print_result(const char *path, const char *previous = nullptr) {
  std::printf("= %s%s\n", path, path == previous ? " (same)" : "");
}

std::optional<mode_t> permissions(const std::string &path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
  return status.st_mode & 07777;
}

TEST(PuttyDefaultSession, FirstUseMakesDirectoriesAndWritesTheSessionOnce) {
  // Run as an ordinary user where possible, so that only an ordinary user's
  // rights make the directories and the file (in a home folder of nobody's).
  const bool drop = geteuid() == 0;
  testutil::TempDir scratch(reach_for(drop));
  if (!scratch.unavailable().empty()) GTEST_SKIP() << scratch.unavailable();
  const std::string base = scratch.file("home");
  fs::create_directory(base);
  if (drop) {
    ASSERT_EQ(chown(base.c_str(), testutil::kNobodyUid, testutil::kNobodyGid), 0);
  }
  const SessionPaths paths(base);
  const std::string first = base + "/first";

  const auto child = run_with_appdata(
      paths,
      [&] {
        const char *data = get_putty_data_path();
        print_result(data);
        const char *file = get_putty_default_settings_path();
        print_result(file);
        // Moved away: a second call that tested or wrote would bring it back.
        if (rename(file, first.c_str()) != 0) std::exit(3);
        print_result(get_putty_default_settings_path(), file);
        print_result(get_putty_data_path(), data);
      },
      drop);
  ASSERT_TRUE(child.exited);
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.output, "= " + paths.data + "\n= " + paths.file + "\n= " + paths.file +
                              " (same)\n= " + paths.data + " (same)\n");
  EXPECT_EQ(testutil::read_file(first), kDefaultSession);
  EXPECT_FALSE(fs::exists(paths.file));
  EXPECT_EQ(permissions(paths.data), 0700u);
  EXPECT_EQ(permissions(paths.sessions), 0700u);
}

TEST(PuttyDefaultSession, DataPathAloneMakesOnlyTheDataDirectory) {
  testutil::TempDir scratch;
  const SessionPaths paths(scratch.path());
  const auto child = run_with_appdata(paths, [] { print_result(get_putty_data_path()); });
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.output, "= " + paths.data + "\n");
  EXPECT_EQ(permissions(paths.data), 0700u);
  EXPECT_FALSE(fs::exists(paths.sessions));
}

struct PresentCase {
  const char *what;
  int directories;           // how many of data and sessions exist already
  const char *file_content;  // the session file's content, or null for none
};

std::ostream &operator<<(std::ostream &out, const PresentCase &c) { return out << c.what; }

const PresentCase kPresentCases[] = {
    {"nothing", 0, nullptr},
    {"data directory", 1, nullptr},
    {"both directories", 2, nullptr},
    {"empty session file", 2, ""},
    {"own session file", 2, "WinTitle\\Mine\\\nFontHeight\\20\\\n"},
};

class PresentTest : public testing::TestWithParam<PresentCase> {};

TEST_P(PresentTest, ExistingEntriesAreKeptAsTheyAre) {
  const PresentCase c = GetParam();
  testutil::TempDir scratch;
  const SessionPaths paths(scratch.path());
  const std::string dirs[] = {paths.data, paths.sessions};
  for (int i = 0; i < c.directories; ++i) {
    fs::create_directory(dirs[i]);
    ASSERT_EQ(chmod(dirs[i].c_str(), 0750), 0);
  }
  if (c.file_content != nullptr) {
    ASSERT_NO_FATAL_FAILURE(testutil::write_file(paths.file, c.file_content));
  }

  const auto child =
      run_with_appdata(paths, [] { print_result(get_putty_default_settings_path()); });
  ASSERT_TRUE(child.exited);
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.output, "= " + paths.file + "\n");
  EXPECT_EQ(testutil::read_file(paths.file),
            c.file_content != nullptr ? c.file_content : kDefaultSession);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(permissions(dirs[i]), i < c.directories ? 0750u : 0700u);
}

INSTANTIATE_TEST_SUITE_P(All, PresentTest, testing::ValuesIn(kPresentCases));

struct FailureCase {
  const char *what;
  int directories;  // how many of data and sessions exist; the next one fails
  const char *message;
};

std::ostream &operator<<(std::ostream &out, const FailureCase &c) { return out << c.what; }

const FailureCase kFailureCases[] = {
    {"data directory", 0,
     "Die Erstellung der Putty-Konfigurationsdatei in %APPDATA% ist fehlgeschlagen."},
    {"sessions directory", 1,
     "Das Erstellen des Verzeichnisses f\xC3\xBCr die Putty-Konfiguration in %APPDATA% ist "
     "fehlgeschlagen."},
    {"session file", 2, "Ich konnte die Putty-Konfigurationsdatei in %APPDATA% nicht erzeugen."},
};

class FailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(FailureTest, WhatCannotBeMadeIsFatal) {
  // Every backslash-joined name is an entry of the scratch folder, so that
  // folder is where the next entry would go: it is made read-only (and, as
  // root, which may write anywhere, the lookup runs as nobody).
  const FailureCase c = GetParam();
  const bool drop = geteuid() == 0;
  testutil::TempDir scratch(reach_for(drop));
  if (!scratch.unavailable().empty()) GTEST_SKIP() << scratch.unavailable();
  const SessionPaths paths(scratch.path());
  fs::create_directory(paths.vnc);  // the application-data directory is fine
  const std::string dirs[] = {paths.data, paths.sessions};
  for (int i = 0; i < c.directories; ++i) fs::create_directory(dirs[i]);
  ASSERT_EQ(chmod(scratch.path().c_str(), 0555), 0);

  const auto child = run_with_appdata(
      paths, [] { print_result(get_putty_default_settings_path()); }, drop);
  chmod(scratch.path().c_str(), 0755);  // so that the scratch folder can go

  ASSERT_TRUE(child.exited);
  EXPECT_EQ(child.status, EACCES);
  EXPECT_EQ(child.output, std::string(kFatal) + c.message);
  EXPECT_FALSE(fs::exists(c.directories == 0   ? paths.data
                          : c.directories == 1 ? paths.sessions
                                               : paths.file));
}

INSTANTIATE_TEST_SUITE_P(All, FailureTest, testing::ValuesIn(kFailureCases));

TEST(PuttyDefaultSession, UnfinishedFileIsRemovedAndFatal) {
  // The lines reach the disk only when the file is closed; a file cut short
  // there must not stay behind as the user's session.
  testutil::TempDir scratch;
  const SessionPaths paths(scratch.path());
  const auto child = run_with_appdata(paths, [] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{128, 128};  // above any output of this child
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::exit(3);
    print_result(get_putty_default_settings_path());
  });
  ASSERT_TRUE(child.exited);
  EXPECT_EQ(child.status, EFBIG);
  EXPECT_EQ(child.output,
            std::string(kFatal) + "Ich konnte in eine Konfigurationsdatei nicht schreiben.");
  EXPECT_FALSE(fs::exists(paths.file));
  EXPECT_TRUE(fs::is_directory(paths.sessions));
}

TEST(WriteConfigLine, WritesTheLineWithoutItsTerminator) {
  testutil::TempDir scratch;
  const std::string path = scratch.file("lines");
  FILE *file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  write_config_line(file, "Font\\Courier%20New\\\n");
  write_config_line(file, "");
  write_config_line(file, "AuthKI\\1\\\n");
  std::fclose(file);
  EXPECT_EQ(testutil::read_file(path), "Font\\Courier%20New\\\nAuthKI\\1\\\n");
}

TEST(WriteConfigLine, ShortWriteIsFatal) {
  testutil::TempDir scratch;
  const std::string path = scratch.file("read-only");
  ASSERT_NO_FATAL_FAILURE(testutil::write_file(path, ""));
  const auto child = testutil::run_in_child([&] {
    FILE *file = std::fopen(path.c_str(), "r");
    if (file == nullptr) std::exit(3);
    write_config_line(file, "ScrollBar\\0\\\n");
  });
  ASSERT_TRUE(child.exited);
  EXPECT_EQ(child.status, EBADF);
  EXPECT_EQ(child.output,
            std::string(kFatal) + "Ich konnte in eine Konfigurationsdatei nicht schreiben.");
}

}  // namespace
