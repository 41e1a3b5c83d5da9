// Finding and starting the browser or the viewer: which file of PATH runs,
// what a failure is called, and the PATH that the started program gets.
#include "launch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "handles.h"
#include "test_util.h"

namespace {

using testutil::TempDir;
using testutil::write_file;
using webrelay::absolute_path_parts;
using webrelay::find_program;

// One row for absolute_path_parts: the PATH value given and the result expected.
struct PartsCase {
  const char *name;
  const char *path;  // null: PATH unset
  const char *parts;
};

std::ostream &operator<<(std::ostream &out, const PartsCase &c) { return out << c.name; }

// From these rows: every part that does not begin with '/' is dropped, including empty parts, '.'
// and relative folders. When no part is left, the result is /usr/bin:/bin, which is also the
// result for an empty or unset PATH.
const PartsCase kPartsCases[] = {
    {"AbsoluteKept", "/usr/local/bin:/usr/bin:/bin", "/usr/local/bin:/usr/bin:/bin"},
    {"RelativeAndEmptyDropped", "bin::/usr/bin:/bin", "/usr/bin:/bin"},
    {"DotAndTrailingEmptyDropped", "/opt/b:.:/usr/bin:", "/opt/b:/usr/bin"},
    {"LeadingEmptyDropped", ":/usr/bin", "/usr/bin"},
    {"NoAbsolutePart", ".:bin:", "/usr/bin:/bin"},
    {"Empty", "", "/usr/bin:/bin"},
    {"Unset", nullptr, "/usr/bin:/bin"},
};

class AbsolutePathParts : public testing::TestWithParam<PartsCase> {};

TEST_P(AbsolutePathParts, KeepsOnlyAbsoluteParts) {
  EXPECT_EQ(absolute_path_parts(GetParam().path), GetParam().parts);
}

INSTANTIATE_TEST_SUITE_P(All, AbsolutePathParts, testing::ValuesIn(kPartsCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Both PATH= entries are rewritten, each on its own. "PATH=." has no absolute part, so it becomes
// /usr/bin:/bin. XPATH is kept as given, because only the name PATH itself counts. All other
// entries keep their place and text.
TEST(ProgramEnvironment, OnlyPathChanges) {
  const char *const env[] = {
      "HOME=/home/u", "PATH=bin::/usr/bin:/bin", "LANG=C.UTF-8", "PATH=.", "XPATH=bin", nullptr};
  EXPECT_EQ(webrelay::program_environment(env),
            (std::vector<std::string>{"HOME=/home/u", "PATH=/usr/bin:/bin", "LANG=C.UTF-8",
                                      "PATH=/usr/bin:/bin", "XPATH=bin"}));
}

// Two folders on PATH, "first" and "second", and what lies in each under
// the program's name.
enum class Entry { kNone, kProgram, kFolder, kNotExecutable };

// One row for find_program: what each of the two PATH folders holds under the name firefox, which
// folder should win, and the errno expected.
struct FindCase {
  const char *name;
  Entry first;
  Entry second;
  const char *found;  // "first" or "second", or null
  int error;
};

std::ostream &operator<<(std::ostream &out, const FindCase &c) { return out << c.name; }

// The error reported is the one from the first unusable entry. In FirstUnusableNamed, "first"
// holds a file that may not run, so the result is EACCES, even though the folder in "second" alone
// would give EISDIR. When neither folder holds anything, the result is ENOENT.
const FindCase kFindCases[] = {
    {"FirstProgram", Entry::kProgram, Entry::kProgram, "first", 0},
    {"FolderPassedOver", Entry::kFolder, Entry::kProgram, "second", 0},
    {"NotExecutablePassedOver", Entry::kNotExecutable, Entry::kProgram, "second", 0},
    {"OnlyAFolder", Entry::kFolder, Entry::kNone, nullptr, EISDIR},
    {"OnlyNotExecutable", Entry::kNone, Entry::kNotExecutable, nullptr, EACCES},
    {"FirstUnusableNamed", Entry::kNotExecutable, Entry::kFolder, nullptr, EACCES},
    {"Missing", Entry::kNone, Entry::kNone, nullptr, ENOENT},
};

class FindProgram : public testing::TestWithParam<FindCase> {};

TEST_P(FindProgram, TakesTheFirstFileThatMayRun) {
  const FindCase &c = GetParam();
  const TempDir dir;
  ASSERT_EQ(dir.unavailable(), "");
  // Gives each folder its entry at <folder>/firefox: a folder, a script with mode 0755, a script
  // with mode 0644 that may not run, or nothing.
  for (const auto &[folder, entry] : {std::pair{"first", c.first}, std::pair{"second", c.second}}) {
    const std::string program = dir.file(folder) + "/firefox";
    std::filesystem::create_directories(dir.file(folder));
    if (entry == Entry::kFolder) std::filesystem::create_directory(program);
    if (entry == Entry::kProgram || entry == Entry::kNotExecutable) {
      write_file(program, "#!/bin/sh\n");
      ASSERT_EQ(chmod(program.c_str(), entry == Entry::kProgram ? 0755 : 0644), 0);
    }
  }
  // "first" stands before "second" on this PATH, so when both may run, "first" wins.
  const std::string path = dir.file("first") + ":" + dir.file("second");
  const webrelay::FoundProgram found = find_program("firefox", path.c_str());
  EXPECT_EQ(found.error, c.error) << std::strerror(found.error);
  // When no file is found, the path is expected to be empty.
  EXPECT_EQ(found.path, c.found != nullptr ? dir.file(c.found) + "/firefox" : "");
}

INSTANTIATE_TEST_SUITE_P(All, FindProgram, testing::ValuesIn(kFindCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(FindProgramWithoutAbsolutePart, SearchesUsrBinAndBin) {
  // sh lies in /bin, and in /usr/bin on a merged /usr.
  const webrelay::FoundProgram found = find_program("sh", ".:bin");
  EXPECT_EQ(found.error, 0);
  EXPECT_TRUE(found.path == "/usr/bin/sh" || found.path == "/bin/sh") << found.path;
}

// The write end of a pipe whose read end is still open counts as holding a reader. So does one end
// of a socket pair whose other end is open. A regular file opened for writing does not.
TEST(HoldsAReader, PipesAndSocketsButNotFiles) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const fwhub::UniqueFd pipe_read(pipe_ends[0]);
  const fwhub::UniqueFd pipe_write(pipe_ends[1]);
  int socket_ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, socket_ends), 0);
  const fwhub::UniqueFd socket_a(socket_ends[0]);
  const fwhub::UniqueFd socket_b(socket_ends[1]);
  const TempDir dir;
  write_file(dir.file("out"), "");
  const fwhub::UniqueFd file(open(dir.file("out").c_str(), O_WRONLY | O_CLOEXEC));
  EXPECT_TRUE(webrelay::holds_a_reader(pipe_write.get()));
  EXPECT_TRUE(webrelay::holds_a_reader(socket_a.get()));
  EXPECT_FALSE(webrelay::holds_a_reader(file.get()));
}

TEST(StartInBackground, ProgramGetsOnlyAbsolutePathParts) {
  const TempDir dir;
  ASSERT_EQ(dir.unavailable(), "");
  const std::string out = dir.file("path");
  // The test's own PATH has a relative part and an empty part. The started sh should see only
  // /usr/bin:/bin.
  const testutil::ScopedEnv path("PATH", "bin::/usr/bin:/bin");
  ASSERT_EQ(webrelay::start_in_background(
                webrelay::Launch{"sh", {"-c", "printf %s \"$PATH\" > '" + out + "'"}}),
            0);
  int status = 0;
  // The background sh writes the file only once it runs, so the test reaps it before reading the
  // file.
  ASSERT_GT(wait(&status), 0);
  EXPECT_EQ(testutil::read_file(out), "/usr/bin:/bin");
}

}  // namespace
