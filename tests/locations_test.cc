// The start, installation, application-data and temporary directories and
// the login name.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using testutil::capture_stdout;
using testutil::run_in_child;
using testutil::ScopedEnv;
using testutil::TempDir;

// The path of this test program as the system reports it.
std::string exe_path() { return fs::read_symlink("/proc/self/exe").string(); }

// The directory part of text, its last '/' kept; text whole without one.
std::string dir_of(const std::string &text) {
  // Keeps everything up to and including the last '/', so "/usr/bin/tests" gives "/usr/bin/"
  // (rfind finds 8, substr takes 9 bytes); a text with no '/' comes back unchanged.
  const auto slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(0, slash + 1);
}

// lstat does not follow links, so a symbolic link to a directory counts as not a directory, and a
// missing entry gives false.
bool is_dir_without_following(const std::string &path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Keeps the permission, setuid, setgid and sticky bits (07777) of the entry itself, never of a
// link's target; gives 0 when lstat fails, so a missing entry never equals 0700 or 0755.
mode_t mode_of(const std::string &path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

// ---- get_exe_dir and get_start_path -------------------------------------

TEST(StartPath, IsTheDirectoryOfThisProgramWithItsSlash) {
  // /proc/self/exe reads as an absolute path, so dir_of must find a '/'; the assertion makes sure
  // the expected text ends in one.
  const std::string expected = dir_of(exe_path());
  ASSERT_EQ(expected.back(), '/');
  const char *start = get_start_path();
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(std::string(start), expected);
  // Pointer equality, not string equality: the first call's string is cached and handed out again.
  EXPECT_EQ(get_start_path(), start) << "the same string at every call";
  // The start path is still the same pointer after free_cached_values, so callers may keep it past
  // a release.
  free_cached_values();
  EXPECT_EQ(get_start_path(), start) << "never released";
}

// Buffer sizes around the length of the program's path: a path that fits
// with its NUL gives its length and its directory; one that fills the buffer
// may be cut, and gives 0 and an empty text.
class ExeDirTest : public testing::TestWithParam<int> {};

TEST_P(ExeDirTest, GivesTheCountReadAndTheDirectory) {
  const std::string exe = exe_path();
  const int offset = GetParam();
  // A negative offset -k gives size k-1; any other offset is added to the path length, so for a
  // 30-byte path offset 0 gives size 30 (no room for the NUL) and offset 1 gives 31 (fits
  // exactly).
  const std::size_t size = offset < 0 ? static_cast<std::size_t>(-offset - 1) : exe.size() + offset;
  // Index size is the guard byte. Every byte starts as '#', so a buffer the function leaves alone
  // holds no NUL.
  std::vector<char> buffer(size + 1, '#');  // one guard byte behind the buffer

  const std::size_t count = get_exe_dir(buffer.data(), size);

  // Strictly greater, since the NUL needs one byte beyond the path itself.
  const bool fits = size > exe.size();
  EXPECT_EQ(count, fits ? exe.size() : 0);
  EXPECT_EQ(buffer[size], '#') << "nothing written behind the buffer";
  // With size 0 the guard byte is also buffer[0]. The test returns here, because that buffer holds
  // no NUL and could not be read as a string.
  if (size == 0) {
    EXPECT_EQ(buffer[0], '#') << "a buffer of size 0 is not touched";
    return;
  }
  // When the path does not fit, the function must still write a NUL at index 0; otherwise this
  // read would run over the '#' bytes.
  EXPECT_EQ(std::string(buffer.data()), fits ? dir_of(exe) : "");
}

// Negative values are absolute sizes 0, 1, 2 and 6; the others add to the
// length of the path (0: the path fills the buffer, 1: it fits exactly).
INSTANTIATE_TEST_SUITE_P(All, ExeDirTest, testing::Values(-1, -2, -3, -7, 0, 1, 2, 8192));

// ---- get_install_path ---------------------------------------------------

enum class Entry { kNone, kDirectory, kFile, kLinkToDirectory, kLinkToFile };
// Which source the result must come from, checked in that priority order: the variable,
// PROGRAMFILES, PROGRAMFILES(X86), then the start path.
enum class Expect { kInstallVariable, kProgramFiles, kProgramFilesX86, kStartPath };

// A *_set flag decides whether the variable is set. The Entry is made on disk in every case, so an
// unset variable with a directory behind it shows that only the variable leads there.
struct InstallCase {
  const char *name;
  const char *install_variable;  // FWHUB_INSTALLPATH; null: unset
  bool program_files_set;
  Entry program_files;
  bool program_files_x86_set;
  Entry program_files_x86;
  Expect expect;
};

// An empty but set FWHUB_INSTALLPATH still wins. A candidate is used only when it is a directory
// or a link to one; files and links to files fall through to the next source.
const InstallCase kInstallCases[] = {
    {"VariableWins", "/opt/fwhub", true, Entry::kDirectory, true, Entry::kDirectory,
     Expect::kInstallVariable},
    {"EmptyVariableWins", "", true, Entry::kDirectory, false, Entry::kNone,
     Expect::kInstallVariable},
    {"ProgramFilesDirectory", nullptr, true, Entry::kDirectory, true, Entry::kDirectory,
     Expect::kProgramFiles},
    {"ProgramFilesLinkToDirectory", nullptr, true, Entry::kLinkToDirectory, false, Entry::kNone,
     Expect::kProgramFiles},
    {"FileFallsToX86", nullptr, true, Entry::kFile, true, Entry::kDirectory,
     Expect::kProgramFilesX86},
    {"MissingFallsToX86Link", nullptr, true, Entry::kNone, true, Entry::kLinkToDirectory,
     Expect::kProgramFilesX86},
    {"OnlyX86", nullptr, false, Entry::kNone, true, Entry::kDirectory, Expect::kProgramFilesX86},
    {"LinkToFileNotAccepted", nullptr, true, Entry::kLinkToFile, false, Entry::kNone,
     Expect::kStartPath},
    {"NoCandidateIsADirectory", nullptr, true, Entry::kFile, true, Entry::kLinkToFile,
     Expect::kStartPath},
    {"NothingSet", nullptr, false, Entry::kNone, false, Entry::kNone, Expect::kStartPath},
};

// Lets gtest print the case name instead of the raw bytes of the struct.
std::ostream &operator<<(std::ostream &out, const InstallCase &c) { return out << c.name; }

class InstallPathTest : public testing::TestWithParam<InstallCase> {
 protected:
  // Makes "<dir>/<base>\Fernwatch-Hub" of the given kind and gives
  // "<dir>/<base>", the value of the programs variable.
  std::string make_programs_dir(const std::string &base, Entry entry) {
    const std::string programs = dir_.file(base);
    // On Linux the backslash is an ordinary byte of a file name, so the candidate is a sibling
    // entry "pf\Fernwatch-Hub" in the temporary directory, and "pf" itself is never made.
    const std::string candidate = programs + "\\Fernwatch-Hub";
    const std::string target_dir = dir_.file(base + "-target-dir");
    const std::string target_file = dir_.file(base + "-target-file");
    // Both targets are made in every case, so each link kind has something to point at.
    fs::create_directory(target_dir);
    testutil::write_file(target_file, "not a directory");
    switch (entry) {
      case Entry::kNone: break;
      case Entry::kDirectory: fs::create_directory(candidate); break;
      case Entry::kFile: testutil::write_file(candidate, "x"); break;
      case Entry::kLinkToDirectory: fs::create_directory_symlink(target_dir, candidate); break;
      case Entry::kLinkToFile: fs::create_symlink(target_file, candidate); break;
    }
    return programs;
  }

  TempDir dir_;
};

TEST_P(InstallPathTest, ChoosesTheFirstUsablePlace) {
  const InstallCase &c = GetParam();
  const std::string programs = make_programs_dir("pf", c.program_files);
  const std::string programs_x86 = make_programs_dir("pf86", c.program_files_x86);
  // A null value leaves the variable unset for this case; the variables are set only after all
  // entries exist.
  ScopedEnv install("FWHUB_INSTALLPATH", c.install_variable);
  ScopedEnv pf("PROGRAMFILES", c.program_files_set ? programs.c_str() : nullptr);
  ScopedEnv pf86("PROGRAMFILES(X86)", c.program_files_x86_set ? programs_x86.c_str() : nullptr);

  const char *result = nullptr;
  // Only a path built from a programs variable prints a line; the variable and the start-path
  // fallback print nothing.
  const std::string output = capture_stdout([&] { result = get_install_path(); });
  ASSERT_NE(result, nullptr);

  std::string expected;
  switch (c.expect) {
    case Expect::kInstallVariable:
      // Compared as pointers: the result is the environment's own string, not a copy.
      EXPECT_EQ(result, std::getenv("FWHUB_INSTALLPATH")) << "the environment's own string";
      EXPECT_EQ(output, "");
      return;
    case Expect::kProgramFiles: expected = programs + "\\Fernwatch-Hub"; break;
    case Expect::kProgramFilesX86: expected = programs_x86 + "\\Fernwatch-Hub"; break;
    case Expect::kStartPath:
      EXPECT_EQ(std::string(result), get_start_path());
      // Same text but a different pointer: the fallback hands out a copy of the start path.
      EXPECT_NE(result, get_start_path()) << "a copy, not the start path's own string";
      EXPECT_EQ(output, "");
      return;
  }
  EXPECT_EQ(std::string(result), expected);
  EXPECT_EQ(output, "I could not find FWHUB_INSTALLPATH and made my own path: " + expected + "\n");
}

INSTANTIATE_TEST_SUITE_P(All, InstallPathTest, testing::ValuesIn(kInstallCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Four calls, two falling back to the start path and two building from PROGRAMFILES. All checks
// run after free_cached_values, so they require that it releases none of these strings.
TEST(InstallPath, EarlierResultsStayValid) {
  TempDir dir;
  ScopedEnv install("FWHUB_INSTALLPATH", nullptr);
  ScopedEnv pf86("PROGRAMFILES(X86)", nullptr);
  const std::string programs = dir.file("pf");
  const std::string candidate = programs + "\\Fernwatch-Hub";
  // The parent is the temporary directory itself, since "pf" and its candidate are siblings.
  ASSERT_TRUE(fs::create_directory(candidate));

  std::vector<const char *> results;
  std::string output;
  {
    ScopedEnv pf("PROGRAMFILES", nullptr);
    output += capture_stdout([&] {
      results.push_back(get_install_path());
      results.push_back(get_install_path());
    });
  }
  {
    ScopedEnv pf("PROGRAMFILES", programs.c_str());
    output += capture_stdout([&] {
      results.push_back(get_install_path());
      results.push_back(get_install_path());
    });
  }
  free_cached_values();

  // Each fallback call makes a fresh copy; install paths are not cached.
  EXPECT_NE(results[0], results[1]) << "two distinct copies of the start path";
  EXPECT_STREQ(results[0], get_start_path());
  EXPECT_STREQ(results[1], get_start_path());
  EXPECT_STREQ(results[2], candidate.c_str());
  EXPECT_STREQ(results[3], candidate.c_str());
  const std::string line =
      "I could not find FWHUB_INSTALLPATH and made my own path: " + candidate + "\n";
  // Two lines, one for each building call, which again shows that the built path is not cached.
  EXPECT_EQ(output, line + line) << "printed at every call that builds a path";
}

// ---- get_appdata_path -----------------------------------------------------

TEST(AppdataPath, MakesTheVncEntryOnceAndKeepsTheEnvironmentString) {
  TempDir dir;
  const std::string appdata = dir.file("AppData");
  // Working in a child keeps setenv, umask and any process exit away from the test runner. Exit
  // codes 10 to 15 name the check that failed.
  const std::string vnc = appdata + "\\vnc";  // an entry of dir, not inside AppData
  const auto child = run_in_child([&] {
    // With umask 0 the mode seen is exactly the one the function asked for, so 0700 is its own
    // choice.
    umask(0);
    setenv("APPDATA", appdata.c_str(), 1);
    const char *first = get_appdata_path();
    if (first != std::getenv("APPDATA")) std::_Exit(10);
    if (!is_dir_without_following(vnc) || mode_of(vnc) != 0700) std::_Exit(11);
    // The first call did the work: a second one neither makes the entry
    // again nor gives another string.
    if (rmdir(vnc.c_str()) != 0) std::_Exit(12);
    if (get_appdata_path() != first) std::_Exit(13);
    free_cached_values();
    if (get_appdata_path() != first) std::_Exit(14);
    std::_Exit(access(vnc.c_str(), F_OK) == 0 ? 15 : 0);
  });
  ASSERT_TRUE(child.exited);
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.output, "");
  // "AppData" itself is never created, since the entry is its sibling.
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "AppData")) << "nothing made inside APPDATA";
}

TEST(AppdataPath, AcceptsAnyExistingEntryOfTheName) {
  TempDir dir;
  const std::string appdata = dir.file("AppData");
  // A regular file of that name is enough: the call succeeds and returns APPDATA unchanged.
  ASSERT_NO_FATAL_FAILURE(testutil::write_file(appdata + "\\vnc", "a file, not a directory"));
  const auto child = run_in_child([&] {
    setenv("APPDATA", appdata.c_str(), 1);
    std::printf("%s", get_appdata_path());
  });
  ASSERT_TRUE(child.exited);
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.output, appdata);
}

// status is the expected exit status of the child; message is the exact text printed before
// exiting.
struct AppdataFatalCase {
  const char *name;
  const char *appdata_below_tempdir;  // null: APPDATA unset
  int status;
  const char *message;
};

// In ParentMissing the directory "missing" does not exist, so making the entry fails with ENOENT,
// and that errno becomes the exit status.
const AppdataFatalCase kAppdataFatalCases[] = {
    {"Unset", nullptr, 1, "Die Systemvariable APPDATA wurde nicht gefunden."},
    {"ParentMissing", "missing/AppData", ENOENT,
     "Die Erstellung des vnc-Unterverzeichnisses in %APPDATA% ist fehlgeschlagen."},
};

std::ostream &operator<<(std::ostream &out, const AppdataFatalCase &c) { return out << c.name; }

class AppdataFatalTest : public testing::TestWithParam<AppdataFatalCase> {};

TEST_P(AppdataFatalTest, EndsTheProcess) {
  const AppdataFatalCase &c = GetParam();
  TempDir dir;
  const std::string appdata =
      c.appdata_below_tempdir != nullptr ? dir.file(c.appdata_below_tempdir) : "";
  const auto child = run_in_child([&] {
    if (c.appdata_below_tempdir == nullptr)
      unsetenv("APPDATA");
    else
      setenv("APPDATA", appdata.c_str(), 1);
    errno = 0;  // the status of an unset variable is whatever errno holds
    get_appdata_path();
    // Printed only if the call comes back; the exact output check then fails.
    std::printf("returned");
  });
  ASSERT_TRUE(child.exited);
  EXPECT_EQ(child.status, c.status);
  EXPECT_EQ(child.output, std::string("Scherwiegender Fehler: ") + c.message);
}

INSTANTIATE_TEST_SUITE_P(All, AppdataFatalTest, testing::ValuesIn(kAppdataFatalCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- get_temp_dir -------------------------------------------------------

constexpr char kTempMessage[] =
    "Scherwiegender Fehler: Die Erzeugung des tempor\xC3\xA4ren Verzeichnisses ist fehlgeschlagen.";

struct TempDirCase {
  const char *name;
  // Only the four cases that make /tmp/fwhubtemp with a prepare step leave something there;
  // Missing leaves it absent.
  void (*prepare)();  // runs on the private /tmp before the lookup
  bool accepted;
};

void chown_or_exit(const char *path, uid_t uid) {
  // Exit 98 keeps a failed setup apart from the statuses get_temp_dir itself produces.
  if (lchown(path, uid, uid) != 0) std::_Exit(98);
}

// Only a missing entry, which the lookup then makes, or a real directory owned by the caller is
// accepted. Another user's directory (even 0777), links to a directory, dangling links and files
// are refused.
const TempDirCase kTempDirCases[] = {
    {"Missing", [] {}, true},
    {"OwnDirectory", [] { mkdir("/tmp/fwhubtemp", 0755); }, true},
    {"OtherUsersDirectory",
     [] {
       mkdir("/tmp/fwhubtemp", 0777);
       chown_or_exit("/tmp/fwhubtemp", testutil::kNobodyUid);
     },
     false},
    {"LinkToOwnDirectory",
     [] {
       mkdir("/tmp/elsewhere", 0700);
       symlink("/tmp/elsewhere", "/tmp/fwhubtemp");
     },
     false},
    {"DanglingLink", [] { symlink("/tmp/nowhere", "/tmp/fwhubtemp"); }, false},
    {"RegularFile", [] { close(open("/tmp/fwhubtemp", O_CREAT | O_WRONLY, 0600)); }, false},
};

std::ostream &operator<<(std::ostream &out, const TempDirCase &c) { return out << c.name; }

class TempDirTest : public testing::TestWithParam<TempDirCase> {};

TEST_P(TempDirTest, MakesOrAcceptsOnlyTheUsersOwnDirectory) {
  if (!testutil::can_use_mount_namespace())
    GTEST_SKIP() << "needs root for a private /tmp; the real /tmp is never used";
  const TempDirCase &c = GetParam();
  const auto child = run_in_child([&] {
    // Status 99 reports that the private /tmp could not be set up; the parent then fails rather
    // than judging get_temp_dir.
    if (!testutil::enter_private_tmp()) std::_Exit(99);
    // umask 0 keeps mode 0755 from prepare as made, and leaves 0700 to the lookup itself.
    umask(0);
    c.prepare();
    const char *first = get_temp_dir();
    // Refused cases end the process inside get_temp_dir, so this line never prints and the output
    // is the message alone.
    std::printf("%s %o", first, mode_of("/tmp/fwhubtemp"));
    if (get_temp_dir() != first) std::_Exit(10);
    // Released and looked up again: the directory made before is accepted.
    free_cached_values();
    // Compared by text, since the string cached before may have been released; the second lookup
    // must accept the directory the first one left.
    if (std::strcmp(get_temp_dir(), "/tmp/fwhubtemp/") != 0) std::_Exit(11);
  });
  ASSERT_TRUE(child.exited);
  ASSERT_NE(child.status, 99) << "could not make a private /tmp";
  if (c.accepted) {
    EXPECT_EQ(child.status, 0);
    // A directory the lookup made is 0700; one found stays as it was.
    EXPECT_EQ(child.output, std::string("/tmp/fwhubtemp/ ") +
                                (std::strcmp(c.name, "Missing") == 0 ? "700" : "755"));
  } else {
    EXPECT_EQ(child.status, EEXIST);
    EXPECT_EQ(child.output, kTempMessage);
  }
}

INSTANTIATE_TEST_SUITE_P(All, TempDirTest, testing::ValuesIn(kTempDirCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TempDirPath, AnotherUsersDirectoryIsRefusedToAnUnprivilegedUser) {
  if (!testutil::can_use_mount_namespace())
    GTEST_SKIP() << "needs root for a private /tmp; the real /tmp is never used";
  const auto child = run_in_child([] {
    if (!testutil::enter_private_tmp()) std::_Exit(99);
    // No umask is cleared here, so chmod is what makes the directory 0777.
    mkdir("/tmp/fwhubtemp", 0777);
    chmod("/tmp/fwhubtemp", 0777);
    // Now nobody: the root-owned directory is not theirs, writable or not.
    if (setgid(testutil::kNobodyGid) != 0 || setuid(testutil::kNobodyUid) != 0) std::_Exit(98);
    get_temp_dir();
  });
  ASSERT_TRUE(child.exited);
  ASSERT_NE(child.status, 99) << "could not make a private /tmp";
  EXPECT_EQ(child.status, EEXIST);
  EXPECT_EQ(child.output, kTempMessage);
}

// ---- get_os_username --------------------------------------------------------

// The login-name query reads the process's login uid, then the terminal's
// login record. As root a child pins its login uid (a bind mount over
// /proc/<pid>/loginuid in a private mount namespace) and reads standard input
// from /dev/null, so the answer does not depend on the machine's session.
// Otherwise the child takes the session as it is. Gives false when pinning
// was asked for and cannot be arranged.
bool pin_login_uid(const std::string &scratch, const char *uid) {
  // Without root nothing is pinned and true is returned, so the child reads the real session. The
  // callers' probes then decide whether to skip.
  if (!testutil::can_use_mount_namespace()) return true;
  if (!testutil::enter_private_tmp()) return false;
  // Named by pid so that children never share a file.
  const std::string file = scratch + "/loginuid-" + std::to_string(getpid());
  testutil::write_file(file, uid);
  const int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd < 0 || dup2(null_fd, 0) < 0) return false;
  // After the bind mount, reading the process's loginuid gives exactly the text written to the
  // file.
  return testutil::bind_mount(file, "/proc/" + std::to_string(getpid()) + "/loginuid");
}

// Written as the whole content of the pinned loginuid file.
constexpr char kLoginUidUnset[] = "4294967295";

// What the query itself gives in a child set up by pin_login_uid(uid): the
// name, or "" with errno as the status (1 for errno 0); status 99 when the
// child could not be set up.
testutil::ChildResult probe_login(const std::string &scratch, const char *uid) {
  return run_in_child([&] {
    if (!pin_login_uid(scratch, uid)) std::_Exit(99);
    errno = 0;
    const char *name = getlogin();
    if (name != nullptr) {
      std::printf("%s", name);
      // _Exit does not flush stdio, so without this the name would be lost.
      std::fflush(stdout);
      std::_Exit(0);
    }
    // errno 0 becomes 1, so a failure that sets no errno is not read as success.
    std::_Exit(errno == 0 ? 1 : errno);
  });
}

TEST(OsUsername, IsTheLoginNameOfTheProcess) {
  TempDir scratch;
  // The probe runs the same setup with getlogin alone. Its result decides whether the case can be
  // checked and gives the expected name.
  const auto probe = probe_login(scratch.path(), "0");
  ASSERT_TRUE(probe.exited);
  if (probe.status == 99) GTEST_SKIP() << "no login uid to pin (kernel without audit)";
  if (probe.status != 0) GTEST_SKIP() << "this session has no login name and no root to pin one";
  // Only when the uid is pinned is the answer known in advance: root's name.
  if (testutil::can_use_mount_namespace()) {
    const passwd *root = getpwuid(0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(probe.output, root->pw_name) << "login uid 0 is root's";
  }
  const auto child = run_in_child([&] {
    if (!pin_login_uid(scratch.path(), "0")) std::_Exit(99);
    const char *first = get_os_username();
    if (get_os_username() != first) std::_Exit(10);
    // Copied before free_cached_values, since the cached string may be released.
    const std::string name = first;
    free_cached_values();
    if (get_os_username() != name) std::_Exit(11);
    std::printf("%s", name.c_str());
  });
  ASSERT_TRUE(child.exited);
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.output, probe.output);
}

TEST(OsUsername, NoLoginNameIsFatal) {
  TempDir scratch;
  // When getlogin still answers without root to hide the name, the fatal path cannot be reached
  // and the test is skipped.
  const auto probe = probe_login(scratch.path(), kLoginUidUnset);
  ASSERT_TRUE(probe.exited);
  if (probe.status == 99) GTEST_SKIP() << "no login uid to pin (kernel without audit)";
  if (probe.status == 0) GTEST_SKIP() << "this session has a login name and no root to hide it";

  const auto child = run_in_child([&] {
    if (!pin_login_uid(scratch.path(), kLoginUidUnset)) std::_Exit(99);
    get_os_username();
    std::printf("returned");
  });
  ASSERT_TRUE(child.exited);
  // The child must end with the same status the probe got from getlogin, errno or 1.
  EXPECT_EQ(child.status, probe.status) << "the query's errno";
  EXPECT_EQ(child.output,
            "Scherwiegender Fehler: Ich konnte den Betriebssystem-Usernamen nicht feststellen.");
}

}  // namespace
