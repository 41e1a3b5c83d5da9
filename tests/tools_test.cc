// The tool locator: candidate paths, their order and announcements, the last
// resorts in the working directory and the kept results.
//
// The start directory is the directory of the running program, so the lookup
// tests run a copy of this program from a scratch directory: started with
// FWHUB_TOOLS_TEST_CALLS set, the copy makes the listed calls and ends before
// any test runs. Nothing is ever placed next to the real test program.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

constexpr char kCallsVariable[] = "FWHUB_TOOLS_TEST_CALLS";

struct NamedLookup {
  std::string_view call;
  const char *(*lookup)();
};

const NamedLookup kLookups[] = {
    {"sumatrapdf", get_sumatrapdf_path},
    {"winscp_exe", get_winscp_exe_path},
    {"winscp_com", get_winscp_com_path},
    {"winscp", get_winscp_path},
    {"linkdispenser", get_linkdispenser_path},
    {"vncviewer", get_vncviewer_path},
    {"putty", get_putty_path},
};

// Makes the comma-separated calls; after each lookup prints "= " and its
// result, marked " (same)" when it is the pointer the previous lookup gave.
// "free" releases the cache.
void run_calls(std::string_view calls) {
  const char *previous = nullptr;
  while (!calls.empty()) {
    const std::size_t comma = calls.find(',');
    const std::string_view call = calls.substr(0, comma);
    calls = comma == std::string_view::npos ? std::string_view() : calls.substr(comma + 1);
    if (call == "free") {
      free_cached_values();
      previous = nullptr;  // a new allocation may reuse the old address
      continue;
    }
    for (const NamedLookup &named : kLookups) {
      if (named.call != call) continue;
      const char *result = named.lookup();
      std::printf("= %s%s\n", result != nullptr ? result : "null",
                  result != nullptr && result == previous ? " (same)" : "");
      previous = result;
    }
  }
}

// Runs before main: a copy started by a lookup test does its calls and ends.
[[maybe_unused]] const bool kIsLookupChild = [] {
  const char *calls = std::getenv(kCallsVariable);
  if (calls == nullptr) return false;
  run_calls(calls);
  std::exit(0);
}();

std::string looking_for(const std::string &candidate, bool found) {
  return "Looking for file <" + candidate + "> -- " +
         (found ? "THERE IT IS!\n" : "it is not there!\n");
}

std::string result_line(const std::string &path, bool same = false) {
  return "= " + path + (same ? " (same)" : "") + "\n";
}

// A scratch tree: bin/ holds the copy of this program (its start directory),
// install/ is the installation directory, work/ the working directory.
class LocatorTree : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(scratch_.path()).string();
    for (const char *dir : {"/bin", "/install", "/work"}) fs::create_directory(root_ + dir);
    program_ = bin() + "tools_test";
    fs::copy_file("/proc/self/exe", program_);
    ASSERT_EQ(chmod(program_.c_str(), 0755), 0);
  }

  std::string bin() const { return root_ + "/bin/"; }
  std::string install() const { return root_ + "/install/"; }
  std::string work() const { return root_ + "/work/"; }

  // Runs the copy in work/, with install/ as FWHUB_INSTALLPATH unless told
  // otherwise, and returns its output.
  std::string run(const std::string &calls, bool set_install_path = true) {
    const auto child = testutil::run_in_child([&] {
      if (chdir(work().c_str()) != 0) _exit(126);
      if (set_install_path)
        setenv("FWHUB_INSTALLPATH", install().c_str(), 1);
      else
        unsetenv("FWHUB_INSTALLPATH");
      setenv(kCallsVariable, calls.c_str(), 1);
      execl(program_.c_str(), program_.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.status, 0);
    return child.output;
  }

  testutil::TempDir scratch_;
  std::string root_;
  std::string program_;
};

struct Tool {
  const char *call;
  std::vector<std::string> names;         // tried in each directory, in order
  std::vector<std::string> last_resorts;  // tried in the working directory
};

const Tool kTools[] = {
    {"sumatrapdf",
     {"SumatraPDF.exe", "\\Scripte\\SumatraPDF.exe"},
     {"\\Scripte\\SumatraPDF.exe", "SumatraPDF.exe"}},
    {"winscp_exe", {"WinSCP.exe", "\\Spool\\WinSCP.exe"}, {"WinSCP.exe", "\\Spool\\WinSCP.exe"}},
    {"winscp_com", {"WinSCP.com", "\\Spool\\WinSCP.com"}, {"WinSCP.com", "\\Spool\\WinSCP.com"}},
    {"linkdispenser", {"Linkdispenser.exe"}, {"Linkdispenser.exe"}},
    {"vncviewer", {"vncviewer.exe"}, {"vncviewer.exe"}},
    {"putty", {"putty.exe", "\\putty.exe"}, {"putty.exe", "\\putty.exe"}},
};

// Where the files of a case are: from one candidate on (every later candidate
// too, so the first one must win), or only in the working directory from one
// last resort on, or nowhere.
struct Placement {
  enum Kind { kCandidate, kLastResort, kNowhere } kind;
  std::size_t from = 0;
};

struct LookupCase {
  const Tool *tool;
  Placement placement;
};

std::ostream &operator<<(std::ostream &out, const LookupCase &c) {
  static const char *const kKinds[] = {"candidate", "last resort", "nowhere"};
  return out << c.tool->call << ", " << kKinds[c.placement.kind] << " " << c.placement.from;
}

std::vector<LookupCase> lookup_cases() {
  std::vector<LookupCase> cases;
  for (const Tool &tool : kTools) {
    for (std::size_t i = 0; i < 2 * tool.names.size(); ++i)
      cases.push_back({&tool, {Placement::kCandidate, i}});
    for (std::size_t i = 0; i < tool.last_resorts.size(); ++i)
      cases.push_back({&tool, {Placement::kLastResort, i}});
    cases.push_back({&tool, {Placement::kNowhere}});
  }
  return cases;
}

class ToolLookupTest : public LocatorTree, public testing::WithParamInterface<LookupCase> {};

TEST_P(ToolLookupTest, TriesCandidatesInOrderAndKeepsWhatItFound) {
  const Tool &tool = *GetParam().tool;
  const Placement placement = GetParam().placement;

  // Start directory first, then the installation directory, each joined to
  // every name with one more backslash.
  std::vector<std::string> candidates;
  for (const std::string &dir : {bin(), install()})
    for (const std::string &name : tool.names) candidates.push_back(dir + "\\" + name);

  std::string search;  // the announcements of one full search
  std::string found;
  if (placement.kind == Placement::kCandidate) {
    for (std::size_t i = placement.from; i < candidates.size(); ++i)
      ASSERT_NO_FATAL_FAILURE(testutil::write_file(candidates[i], "x"));
    for (std::size_t i = 0; i <= placement.from; ++i)
      search += looking_for(candidates[i], i == placement.from);
    found = candidates[placement.from];
  } else {
    for (const std::string &candidate : candidates) search += looking_for(candidate, false);
    if (placement.kind == Placement::kLastResort) {
      for (std::size_t i = placement.from; i < tool.last_resorts.size(); ++i)
        ASSERT_NO_FATAL_FAILURE(testutil::write_file(work() + tool.last_resorts[i], "x"));
      found = tool.last_resorts[placement.from];  // the name as it stands
    }
  }

  const std::string twice = std::string(tool.call) + "," + tool.call;
  if (found.empty()) {
    // A failure keeps nothing: the second call searches all over again.
    EXPECT_EQ(run(twice), search + result_line("null") + search + result_line("null"));
  } else {
    // The second call gives the kept pointer and neither tests nor prints.
    EXPECT_EQ(run(twice), search + result_line(found) + result_line(found, true));
  }
}

INSTANTIATE_TEST_SUITE_P(All, ToolLookupTest, testing::ValuesIn(lookup_cases()));

TEST_F(LocatorTree, WinScpPathSharesTheWinScpComSlot) {
  const std::string path = install() + "\\\\Spool\\WinSCP.com";
  ASSERT_NO_FATAL_FAILURE(testutil::write_file(path, "x"));
  const std::string search = looking_for(bin() + "\\WinSCP.com", false) +
                             looking_for(bin() + "\\\\Spool\\WinSCP.com", false) +
                             looking_for(install() + "\\WinSCP.com", false) +
                             looking_for(path, true);
  EXPECT_EQ(run("winscp_com,winscp"), search + result_line(path) + result_line(path, true));
  EXPECT_EQ(run("winscp,winscp_com"), search + result_line(path) + result_line(path, true));
}

TEST_F(LocatorTree, ReleasedResultIsSearchedAgain) {
  const std::string path = bin() + "\\vncviewer.exe";
  ASSERT_NO_FATAL_FAILURE(testutil::write_file(path, "x"));
  const std::string search = looking_for(path, true) + result_line(path);
  EXPECT_EQ(run("vncviewer,free,vncviewer"), search + search);

  // A last-resort copy is the library's too and is released the same way.
  ASSERT_NO_FATAL_FAILURE(testutil::write_file(work() + "Linkdispenser.exe", "x"));
  const std::string fallback = looking_for(bin() + "\\Linkdispenser.exe", false) +
                               looking_for(install() + "\\Linkdispenser.exe", false) +
                               result_line("Linkdispenser.exe");
  EXPECT_EQ(run("linkdispenser,free,linkdispenser"), fallback + fallback);
}

TEST_F(LocatorTree, InstallationDirectoryIsAskedForEachCandidate) {
  // Without FWHUB_INSTALLPATH the installation directory comes from
  // PROGRAMFILES, and every installation candidate prints how it was made.
  const std::string programs = root_ + "/programs";
  const std::string installation = programs + "\\Fernwatch-Hub";
  fs::create_directory(installation);
  testutil::ScopedEnv programfiles("PROGRAMFILES", programs.c_str());
  const std::string made =
      "I could not find FWHUB_INSTALLPATH and made my own path: " + installation + "\n";
  EXPECT_EQ(run("putty", false), looking_for(bin() + "\\putty.exe", false) +
                                     looking_for(bin() + "\\\\putty.exe", false) + made +
                                     looking_for(installation + "\\putty.exe", false) + made +
                                     looking_for(installation + "\\\\putty.exe", false) +
                                     result_line("null"));
}

struct CandidateCase {
  const char *directory;
  const char *name;
  const char *candidate;
};

std::ostream &operator<<(std::ostream &out, const CandidateCase &c) {
  return out << "<" << c.directory << "> + <" << c.name << ">";
}

const CandidateCase kCandidateCases[] = {
    {"", "putty.exe", "putty.exe"},  // the working directory, no separator
    {"tools/", "putty.exe", "tools/\\putty.exe"},
    {"tools", "putty.exe", "tools\\putty.exe"},
    {"C:\\Tools", "\\Spool\\WinSCP.exe", "C:\\Tools\\\\Spool\\WinSCP.exe"},
};

class FindFileInDirTest : public testing::TestWithParam<CandidateCase> {};

TEST_P(FindFileInDirTest, JoinsWithOneBackslashAndAnnouncesTheCandidate) {
  const CandidateCase c = GetParam();
  testutil::TempDir work;
  fs::create_directory(work.file("tools"));
  const auto lookup = [&] {
    return testutil::run_in_child([&] {
      if (chdir(work.path().c_str()) != 0) _exit(126);
      char *found = find_file_in_dir(c.directory, c.name);
      std::printf("= %s\n", found != nullptr ? found : "null");
      std::free(found);
    });
  };
  auto child = lookup();
  EXPECT_EQ(child.output, looking_for(c.candidate, false) + result_line("null"));

  ASSERT_NO_FATAL_FAILURE(testutil::write_file(work.file(c.candidate), "x"));
  child = lookup();
  EXPECT_EQ(child.output, looking_for(c.candidate, true) + result_line(c.candidate));
}

INSTANTIATE_TEST_SUITE_P(All, FindFileInDirTest, testing::ValuesIn(kCandidateCases));

TEST(FindFileInDir, NullArgumentsGiveNullSilently) {
  char *result = reinterpret_cast<char *>(1);
  const std::string output = testutil::capture_stdout([&] {
    result = find_file_in_dir(nullptr, "putty.exe");
    if (result == nullptr) result = find_file_in_dir("/", nullptr);
  });
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(output, "");
}

}  // namespace
