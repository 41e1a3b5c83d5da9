// The redirector end to end: a private /tmp and /etc/webrelay, fake browser
// and viewer programs, and test viewers listening on sockets.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "test_util.h"

namespace {

using e2e::DesktopTest;
using e2e::lines_of;
using e2e::TestViewer;
using testing::ElementsAre;

const std::string kUrl = "https://remote.example.org/page";

std::vector<std::string> header_lines(const std::string &home) {
  return {"Common whitelist path: /etc/webrelay/URL_Whitelist.txt",
          "Individual whitelist path: " + home + "/.vnc/URL_Whitelist.txt"};
}

class RoutingTest : public DesktopTest {};

TEST_F(RoutingTest, NoViewerNoWhitelistStartsTheViewer) {
  const auto run = run_webrelay({kUrl});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> expected = header_lines(home_);
  expected.insert(expected.end(), {"No existing webrelaylinux Sockets found.", "URL: " + kUrl,
                                   "Command to open Viewer: fernwatchviewer -initialurl " + kUrl,
                                   "Command to open local Browser: firefox " + kUrl,
                                   "Command to open Viewer with initial URL called."});
  EXPECT_EQ(lines_of(run.output), expected);
  const auto started = wait_for_launches(1);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].program, "fernwatchviewer");
  EXPECT_THAT(started[0].args, ElementsAre("-initialurl", kUrl));
}

TEST_F(RoutingTest, CommonWhitelistOpensLocallyWithoutReadingTheIndividualOne) {
  write_common_whitelist("# local sites\nremote.example.org/*\n");
  write_individual_whitelist("*\n");
  const auto run = run_webrelay({kUrl});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(lines_of(run.output).back(), "Command to open local browser called.");
  EXPECT_EQ(run.output.find("* Check URL"), run.output.rfind("* Check URL"))
      << "only the common list is read:\n"
      << run.output;
  const auto started = wait_for_launches(1);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].program, "firefox");
  EXPECT_THAT(started[0].args, ElementsAre(kUrl));
}

TEST_F(RoutingTest, IndividualWhitelistIsReadWhenTheCommonOneDoesNotMatch) {
  write_common_whitelist("other.example.net\n");
  write_individual_whitelist("*.example.org/*\n");
  const auto run = run_webrelay({kUrl});
  const std::string individual = home_ + "/.vnc/URL_Whitelist.txt";
  EXPECT_NE(run.output.find("in whitelist '/etc/webrelay/URL_Whitelist.txt'"), std::string::npos);
  EXPECT_NE(run.output.find("in whitelist '" + individual + "'"), std::string::npos);
  const auto started = wait_for_launches(1);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].program, "firefox");
}

TEST_F(RoutingTest, UnsetHomeLeavesTheIndividualListOut) {
  std::erase_if(env_, [](const std::string &entry) { return entry.starts_with("HOME="); });
  const auto run = run_webrelay({kUrl});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(lines_of(run.output)[1],
            "Individual whitelist path: (none, HOME is not set or not absolute)");
  EXPECT_EQ(wait_for_launches(1).at(0).program, "fernwatchviewer");
}

TEST_F(RoutingTest, LiveViewerReceivesTheAddress) {
  TestViewer viewer("/tmp/.webrelay-live");
  const auto run = run_webrelay({kUrl, "ignored", "arguments"});
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> expected = header_lines(home_);
  expected.insert(expected.end(),
                  {"I am currently looking at socket </tmp/.webrelay-live>", "result: 0",
                   "Breaking out of loop.", "URL: " + kUrl,
                   "Command to open Viewer: fernwatchviewer -initialurl " + kUrl,
                   "Command to open local Browser: firefox " + kUrl,
                   "Viewer and Socket were already open. URL sent to existing socket."});
  EXPECT_EQ(lines_of(run.output), expected);
  EXPECT_THAT(viewer.take_connections(), ElementsAre(kUrl));
  EXPECT_TRUE(launches().empty());
}

TEST_F(RoutingTest, LiveViewerSeesAnEmptyConnectionForALocalAddress) {
  TestViewer viewer("/tmp/.webrelay-live");
  write_common_whitelist("remote.example.org/*\n");
  const auto run = run_webrelay({kUrl});
  EXPECT_EQ(lines_of(run.output).back(), "Command to open local browser called.");
  EXPECT_THAT(viewer.take_connections(), ElementsAre(""));
  EXPECT_EQ(wait_for_launches(1).at(0).program, "firefox");
}

TEST_F(RoutingTest, NewestOfTwoLiveViewersGetsTheAddress) {
  TestViewer older("/tmp/.webrelay-old");
  TestViewer newer("/tmp/.webrelay-new");
  e2e::set_mtime(older.path(), 1000000);
  e2e::set_mtime(newer.path(), 2000000);
  run_webrelay({kUrl});
  EXPECT_THAT(newer.take_connections(), ElementsAre(kUrl));
  EXPECT_TRUE(older.take_connections().empty());
}

TEST_F(RoutingTest, StaleNewestEntryIsRemovedAndTheOlderLiveOneUsed) {
  TestViewer live("/tmp/.webrelay-live");
  e2e::make_stale_socket("/tmp/.webrelay-stale");
  e2e::set_mtime(live.path(), 1000000);
  e2e::set_mtime("/tmp/.webrelay-stale", 2000000);
  const auto run = run_webrelay({kUrl});
  const auto lines = lines_of(run.output);
  ASSERT_GE(lines.size(), 8u);
  EXPECT_THAT(std::vector<std::string>(lines.begin() + 2, lines.begin() + 8),
              ElementsAre("I am currently looking at socket </tmp/.webrelay-stale>", "result: -1",
                          "Called command: rm /tmp/.webrelay-stale",
                          "I am currently looking at socket </tmp/.webrelay-live>", "result: 0",
                          "Breaking out of loop."));
  EXPECT_FALSE(e2e::entry_exists("/tmp/.webrelay-stale"));
  EXPECT_THAT(live.take_connections(), ElementsAre(kUrl));
}

TEST_F(RoutingTest, AllStaleEntriesAreRemovedNewestFirst) {
  const std::vector<std::string> stale = {"/tmp/.webrelay-a", "/tmp/sub/.webrelay-b",
                                          "/tmp/.webrelay-c"};
  std::filesystem::create_directory("/tmp/sub");
  for (std::size_t i = 0; i < stale.size(); ++i) {
    e2e::make_stale_socket(stale[i]);
    e2e::set_mtime(stale[i], static_cast<std::time_t>(1000000 * (i + 1)));
  }
  const auto run = run_webrelay({kUrl});
  const auto lines = lines_of(run.output);
  std::vector<std::string> removals;
  for (const auto &line : lines)
    if (line.starts_with("Called command: ")) removals.push_back(line);
  EXPECT_THAT(removals, ElementsAre("Called command: rm /tmp/.webrelay-c",
                                    "Called command: rm /tmp/sub/.webrelay-b",
                                    "Called command: rm /tmp/.webrelay-a"));
  EXPECT_EQ(lines[2 + 3 * 3], "No existing webrelaylinux Sockets found.");
  for (const auto &path : stale) EXPECT_FALSE(e2e::entry_exists(path)) << path;
  EXPECT_EQ(wait_for_launches(1).at(0).program, "fernwatchviewer");
}

TEST_F(RoutingTest, AnotherUsersEntryIsNeverTouched) {
  TestViewer mine("/tmp/.webrelay-mine");
  e2e::make_stale_socket("/tmp/.webrelay-theirs");
  ASSERT_EQ(lchown("/tmp/.webrelay-theirs", testutil::kNobodyUid, testutil::kNobodyGid), 0);
  TestViewer theirs_live("/tmp/.webrelay-theirs-live");
  ASSERT_EQ(lchown(theirs_live.path().c_str(), testutil::kNobodyUid, testutil::kNobodyGid), 0);
  e2e::set_mtime(mine.path(), 1000000);
  e2e::set_mtime("/tmp/.webrelay-theirs", 3000000);
  e2e::set_mtime(theirs_live.path(), 2000000);
  const auto run = run_webrelay({kUrl});
  EXPECT_EQ(run.output.find("theirs"), std::string::npos) << run.output;
  EXPECT_TRUE(e2e::entry_exists("/tmp/.webrelay-theirs"));
  EXPECT_TRUE(theirs_live.take_connections().empty());
  EXPECT_THAT(mine.take_connections(), ElementsAre(kUrl));
}

TEST_F(RoutingTest, EntryThatCannotBeRemovedEndsTheSearch) {
  std::filesystem::create_directory("/tmp/ro");
  e2e::make_stale_socket("/tmp/ro/.webrelay-stuck");
  ASSERT_EQ(mount("/tmp/ro", "/tmp/ro", nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(mount(nullptr, "/tmp/ro", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
  const auto run = run_webrelay({kUrl});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(e2e::entry_exists("/tmp/ro/.webrelay-stuck"));
  const auto lines = lines_of(run.output);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Called command: rm /tmp/ro/.webrelay-stuck"),
            1);
  EXPECT_EQ(lines.back(), "Command to open Viewer with initial URL called.");
  EXPECT_EQ(wait_for_launches(1).size(), 1u);
}

TEST_F(RoutingTest, PathCutAt63BytesIsNeverConnectedToOrRemoved) {
  const std::string long_path = "/tmp/.webrelay-" + std::string(70, 'a');
  const std::string cut = long_path.substr(0, 63);
  e2e::make_stale_socket(cut);  // what the cut path names: another entry
  TestViewer long_named(long_path);
  TestViewer older("/tmp/.webrelay-older");
  e2e::set_mtime(older.path(), 500000);
  e2e::set_mtime(cut, 1000000);
  e2e::set_mtime(long_path, 2000000);
  const auto run = run_webrelay({kUrl});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output.find("Called command"), std::string::npos) << run.output;
  EXPECT_TRUE(e2e::entry_exists(cut));
  EXPECT_TRUE(e2e::entry_exists(long_path));
  EXPECT_TRUE(long_named.take_connections().empty());
  // Every path that begins like the cut one is left out; the search goes on
  // to the older viewer.
  EXPECT_THAT(older.take_connections(), ElementsAre(kUrl));
  EXPECT_TRUE(launches().empty());
}

TEST_F(RoutingTest, DirectoryNamedLikeAnEntryIsNoCandidate) {
  TestViewer live("/tmp/.webrelay-live");
  std::filesystem::create_directory("/tmp/.webrelay-dir");
  e2e::set_mtime(live.path(), 1000000);
  e2e::set_mtime("/tmp/.webrelay-dir", 2000000);
  const auto run = run_webrelay({kUrl});
  EXPECT_EQ(run.output.find(".webrelay-dir"), std::string::npos) << run.output;
  EXPECT_TRUE(e2e::entry_exists("/tmp/.webrelay-dir"));
  EXPECT_THAT(live.take_connections(), ElementsAre(kUrl));
}

TEST_F(RoutingTest, UrlIsCutTo4096BytesEverywhere) {
  const std::string long_url = "https://remote.example.org/" + std::string(5000, 'x');
  const std::string cut = long_url.substr(0, 4096);
  write_common_whitelist("nothing.example\n");
  TestViewer viewer("/tmp/.webrelay-live");
  const auto run = run_webrelay({long_url});
  const auto lines = lines_of(run.output);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "URL: " + cut), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Command to open Viewer: fernwatchviewer -initialurl " + cut),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Command to open local Browser: firefox " + cut),
            lines.end());
  EXPECT_NE(run.output.find("* Check URL '" + cut + "' in"), std::string::npos);
  EXPECT_THAT(viewer.take_connections(), ElementsAre(cut));

  viewer.close_listener();  // now stale: the viewer program is started with the cut URL
  run_webrelay({long_url});
  const auto started = wait_for_launches(1);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_THAT(started[0].args, ElementsAre("-initialurl", cut));
}

TEST_F(RoutingTest, StartedProgramInheritsNoDescriptorAndStartsClean) {
  TestViewer viewer("/tmp/.webrelay-live");
  write_common_whitelist("remote.example.org/*\n");
  // Whatever the desktop handed to the redirector, the browser starts with
  // default signal handling, an empty mask and a session of its own.
  // The harness also starts webrelay with SIGUSR1 blocked.
  wrapper_ = {"/bin/sh", "-c", "trap '' PIPE; exec \"$0\" \"$@\""};
  run_webrelay({kUrl});
  const auto started = wait_for_launches(1);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_THAT(started[0].fds, ElementsAre(0, 1, 2));
  EXPECT_TRUE(started[0].session_leader);
  EXPECT_TRUE(started[0].sigmask_empty);
  EXPECT_TRUE(started[0].sigpipe_default);
}

// out=$(webrelay URL), or a desktop program that reads webrelay's output:
// the reader sees the end of the output when webrelay ends, though the
// started program runs on with its descriptors open.
TEST_F(RoutingTest, TheCallerSeesTheEndOfTheOutputWhileTheStartedProgramRunsOn) {
  const std::string released = scratch_ + "/released";
  env_.push_back("WEBRELAY_FAKE_HOLD=" + released);
  const auto run = run_webrelay({kUrl});  // reads both pipes to their end
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0);
  // The program holds its descriptors for 5 seconds and only then makes
  // this file: the output ended without waiting for it.
  EXPECT_FALSE(std::filesystem::exists(released)) << "the reader waited for the started program";
  const auto started = wait_for_launches(1);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_THAT(started[0].stdio, ElementsAre("null", "null", "null"));

  // A file as standard output and error stays: it is where the desktop
  // keeps the programs' messages.
  const std::string log = scratch_ + "/log";
  wrapper_ = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >>" + log + " 2>&1"};
  env_.pop_back();
  run_webrelay({kUrl});
  const auto both = wait_for_launches(2);
  ASSERT_EQ(both.size(), 2u);
  const auto second = both[0].stdio == started[0].stdio ? both[1] : both[0];
  EXPECT_THAT(second.stdio, ElementsAre("null", "file", "file"));
}

TEST_F(RoutingTest, ViewerThatClosesAtOnceLeadsToANewViewer) {
  TestViewer viewer("/tmp/.webrelay-live");
  // Opening the common whitelist waits (tests/run_hooks.c) until the test
  // lets it go on: the run stays between its connection and its hand-off,
  // and meanwhile the viewer closes the connection.
  write_common_whitelist("unlisted.example\n");
  hold_at_list(WEBRELAY_RUN_HOOKS);
  e2e::Running running = start_webrelay({kUrl});
  pollfd listener{viewer.listener(), POLLIN, 0};
  ASSERT_EQ(poll(&listener, 1, 10000), 1) << "no connection arrived";
  ASSERT_TRUE(viewer.accept_and_close());
  viewer.close_listener();
  ASSERT_NO_FATAL_FAILURE(release_list());
  const auto run = finish(running);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.output.find("result: 0\n"), std::string::npos);
  EXPECT_EQ(lines_of(run.output).back(), "Command to open Viewer with initial URL called.");
  EXPECT_EQ(wait_for_launches(1).at(0).program, "fernwatchviewer");
}

// A test that stops half-way leaves no webrelay behind: the run's owner kills
// and reaps it.
TEST_F(RoutingTest, UnfinishedRunIsKilledAndReapedByItsOwner) {
  // Opening the list waits (tests/run_hooks.c), and nothing lets it go on:
  // the run stays at its list.
  write_common_whitelist("unlisted.example\n");
  hold_at_list(WEBRELAY_RUN_HOOKS);
  pid_t pid = -1;
  {
    const e2e::Running running = start_webrelay({kUrl});
    ASSERT_TRUE(running.process);
    pid = running.process.pid();
    usleep(100000);
    ASSERT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the run should still be waiting";
  }
  errno = 0;
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD) << "the run was not reaped";
}

// Addresses whose characters mean something to a shell reach the program as
// one unchanged argument, and nothing else runs.
const char *const kHostileUrls[] = {
    "https://a.example/x y z",
    "https://a.example/'quoted'\"double\"",
    "https://a.example/;touch /tmp/pwned;",
    "https://a.example/&touch /tmp/pwned&",
    "https://a.example/$(touch /tmp/pwned)",
    "https://a.example/`touch /tmp/pwned`",
    "https://a.example/|touch /tmp/pwned\n$HOME",
};

class HostileUrlTest : public DesktopTest, public testing::WithParamInterface<const char *> {};

TEST_P(HostileUrlTest, ArrivesAsOneArgumentToEitherProgram) {
  const std::string url = GetParam();
  run_webrelay({url});
  write_common_whitelist("a.example/*\n");
  run_webrelay({url});
  const auto started = wait_for_launches(2);
  ASSERT_EQ(started.size(), 2u);
  for (const auto &launch : started) {
    if (launch.program == "firefox")
      EXPECT_THAT(launch.args, ElementsAre(url));
    else
      EXPECT_THAT(launch.args, ElementsAre("-initialurl", url));
  }
  EXPECT_FALSE(e2e::entry_exists("/tmp/pwned"));
}

INSTANTIATE_TEST_SUITE_P(All, HostileUrlTest, testing::ValuesIn(kHostileUrls));

struct RefusedCall {
  const char *name;
  std::vector<std::string> args;
};

std::ostream &operator<<(std::ostream &out, const RefusedCall &c) { return out << c.name; }

class RefusedCallTest : public DesktopTest, public testing::WithParamInterface<RefusedCall> {};

TEST_P(RefusedCallTest, EndsWithStatus2BeforeTouchingAnything) {
  TestViewer viewer("/tmp/.webrelay-live");
  const auto run = run_webrelay(GetParam().args);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(lines_of(run.errors).size(), 1u) << run.errors;
  EXPECT_TRUE(viewer.take_connections().empty());
  EXPECT_TRUE(launches().empty());
}

INSTANTIATE_TEST_SUITE_P(All, RefusedCallTest,
                         testing::Values(RefusedCall{"NoArgument", {}},
                                         RefusedCall{"DashOption", {"--new-instance"}},
                                         RefusedCall{"DashUrl", {"-https://x.example"}}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- The caller's environment ----------------------------------------------

// The search for a viewer runs with its own PATH and locale: nothing that the
// caller's environment holds changes what it finds or what it runs.
struct EnvironmentCase {
  const char *name;
  std::vector<std::string> variables;  // added to the run's environment
  bool planted_path;                   // PATH starts with a relative "bin" of planted tools
};

std::ostream &operator<<(std::ostream &out, const EnvironmentCase &c) { return out << c.name; }

const EnvironmentCase kEnvironmentCases[] = {
    {"QuotingStyleShellAlways", {"QUOTING_STYLE=shell-always"}, false},
    {"QuotingStyleC", {"QUOTING_STYLE=c"}, false},
    {"RelativePathEntryWithPlantedTools", {}, true},
};

class CallerEnvironmentTest : public DesktopTest,
                              public testing::WithParamInterface<EnvironmentCase> {
 protected:
  void TearDown() override {
    if (!old_dir_.empty() && chdir(old_dir_.c_str()) != 0) ADD_FAILURE() << "chdir back";
    DesktopTest::TearDown();
  }
  std::string old_dir_;
};

TEST_P(CallerEnvironmentTest, TheLiveViewerGetsTheAddressAndNothingPlantedRuns) {
  const EnvironmentCase &c = GetParam();
  TestViewer viewer("/tmp/.webrelay-live");
  env_.insert(env_.end(), c.variables.begin(), c.variables.end());
  const std::string marker = scratch_ + "/planted-tool-ran";
  if (c.planted_path) {
    // Started from a folder that another user controls, with "bin" first on
    // PATH: its tools would report a path of their choice.
    const std::string folder = scratch_ + "/theirs";
    std::filesystem::create_directories(folder + "/bin");
    for (const char *tool : {"find", "ls", "tail", "tr"}) {
      const std::string planted = folder + "/bin/" + tool;
      testutil::write_file(planted, "#!/bin/sh\ntouch '" + marker + "'\nprintf /tmp/x\n");
      ASSERT_EQ(chmod(planted.c_str(), 0755), 0);
    }
    old_dir_ = std::filesystem::current_path().string();
    ASSERT_EQ(chdir(folder.c_str()), 0);
    for (std::string &variable : env_)
      if (variable.starts_with("PATH=")) variable = "PATH=bin:" + variable.substr(5);
  }
  const auto run = run_webrelay({kUrl});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.output.find("I am currently looking at socket </tmp/.webrelay-live>\nresult: 0\n"),
            std::string::npos)
      << run.output;
  EXPECT_THAT(viewer.take_connections(), ElementsAre(kUrl));
  EXPECT_TRUE(launches().empty());
  EXPECT_FALSE(e2e::entry_exists(marker)) << "a tool from the caller's PATH ran";
}

INSTANTIATE_TEST_SUITE_P(All, CallerEnvironmentTest, testing::ValuesIn(kEnvironmentCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- --help and --version ------------------------------------------------------

struct InformationCall {
  const char *name;
  const char *argument;
  std::string output;  // the start of standard output
};

std::ostream &operator<<(std::ostream &out, const InformationCall &c) { return out << c.name; }

class InformationCallTest : public DesktopTest,
                            public testing::WithParamInterface<InformationCall> {};

TEST_P(InformationCallTest, AnswersOnStandardOutputAndTouchesNothing) {
  TestViewer viewer("/tmp/.webrelay-live");
  e2e::make_stale_socket("/tmp/.webrelay-stale");
  const auto run = run_webrelay({GetParam().argument, kUrl});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.output.starts_with(GetParam().output)) << run.output;
  EXPECT_EQ(run.errors, "");
  EXPECT_TRUE(viewer.take_connections().empty());
  EXPECT_TRUE(e2e::entry_exists("/tmp/.webrelay-stale"));
  EXPECT_TRUE(launches().empty());
}

INSTANTIATE_TEST_SUITE_P(All, InformationCallTest,
                         testing::Values(InformationCall{"Help", "--help", "usage: webrelay URL\n"},
                                         InformationCall{
                                             "Version", "--version",
                                             std::string("webrelay ") + WEBRELAY_VERSION + "\n"}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Progress on a terminal ----------------------------------------------------

// A pseudo-terminal whose far end stands for the user's terminal, raw, so
// that what the program wrote arrives unchanged.
class Terminal {
 public:
  Terminal() : master_(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    name_ = ptsname(master_);
    // Held open here too, so that the terminal never hangs up on us.
    slave_ = open(name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    if (slave_ >= 0 && tcgetattr(slave_, &mode) == 0) {
      cfmakeraw(&mode);
      tcsetattr(slave_, TCSANOW, &mode);
    }
    fcntl(master_, F_SETFL, O_NONBLOCK);
  }
  ~Terminal() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  Terminal(const Terminal &) = delete;
  Terminal &operator=(const Terminal &) = delete;

  bool ready() const { return slave_ >= 0; }
  const std::string &name() const { return name_; }
  // Everything written to the terminal so far.
  std::string screen() {
    std::string text;
    char buffer[4096];
    pollfd ready{master_, POLLIN, 0};
    while (poll(&ready, 1, 200) == 1) {
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  int master_;
  int slave_ = -1;
  std::string name_;
};

TEST_F(RoutingTest, ATerminalSeesControlBytesEscapedAndAPipeTheExactBytes) {
  // OSC 52 writes the clipboard; CSI in its 8-bit form, as UTF-8.
  const std::string url =
      "https://example.org/\x1b]52;c;cHduZWQ=\x07?\xc2\x9b"
      "2J";
  const std::string socket_path = "/tmp/.webrelay-\x1b[31m";
  TestViewer viewer(socket_path);
  // The whitelist's own progress lines echo the address and the entries too.
  write_common_whitelist("intranet\x1b]0;owned\x07.corp\n");
  Terminal terminal;
  ASSERT_TRUE(terminal.ready()) << "no pseudo-terminal";
  wrapper_ = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >" + terminal.name()};
  const auto run = run_webrelay({url});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0);
  const std::string screen = terminal.screen();
  EXPECT_NE(screen.find("URL: https://example.org/\\x1b]52;c;cHduZWQ=\\x07?\\xc2\\x9b2J\n"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("I am currently looking at socket </tmp/.webrelay-\\x1b[31m>\n"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("* Check URL 'https://example.org/\\x1b]52;c;cHduZWQ=\\x07?\\xc2\\x9b2J'"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("Read line from whitelist: intranet\\x1b]0;owned\\x07.corp\n"),
            std::string::npos)
      << screen;
  EXPECT_TRUE(std::ranges::none_of(screen, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\n') || byte == 0x7f || byte == 0x9b;
  })) << "a control byte reached the terminal";
  // The viewer gets the address as it was given.
  EXPECT_THAT(viewer.take_connections(), ElementsAre(url));

  wrapper_.clear();
  const auto piped = run_webrelay({url});
  EXPECT_NE(piped.output.find("URL: " + url + "\n"), std::string::npos);
  EXPECT_NE(piped.output.find("looking at socket <" + socket_path + ">\n"), std::string::npos);
  EXPECT_NE(piped.output.find("Read line from whitelist: intranet\x1b]0;owned\x07.corp\n"),
            std::string::npos);
}

TEST_F(RoutingTest, ATerminalSeesALoneEightBitControlByteEscaped) {
  // 0x9b alone is CSI to a terminal in an 8-bit mode; inside a valid UTF-8
  // sequence (U+00DB) it is part of a character and stays.
  const std::string url =
      "https://example.org/\x9b"
      "2J\xc3\x9b";
  TestViewer viewer(
      "/tmp/.webrelay-\x9b"
      "31m");
  Terminal terminal;
  ASSERT_TRUE(terminal.ready()) << "no pseudo-terminal";
  wrapper_ = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >" + terminal.name()};
  const auto run = run_webrelay({url});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0);
  const std::string screen = terminal.screen();
  EXPECT_NE(screen.find("URL: https://example.org/\\x9b2J\xc3\x9b\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("I am currently looking at socket </tmp/.webrelay-\\x9b31m>\n"),
            std::string::npos)
      << screen;
  for (std::size_t at = screen.find('\x9b'); at != std::string::npos;
       at = screen.find('\x9b', at + 1))
    EXPECT_TRUE(at > 0 && screen[at - 1] == '\xc3') << "a lone 0x9b reached the terminal";
  EXPECT_THAT(viewer.take_connections(), ElementsAre(url));
}

// A '*' in front of an entry's first '/' stays in the host: another site that
// carries a listed name in its path, query or fragment goes to the viewer.
struct HostStarCase {
  const char *name;
  const char *url;
  const char *program;
};

void PrintTo(const HostStarCase &c, std::ostream *out) { *out << c.name; }

class HostStarTest : public DesktopTest, public testing::WithParamInterface<HostStarCase> {};

TEST_P(HostStarTest, OpensOnlyTheListedHostsLocally) {
  write_common_whitelist("*.example.com/*\n");
  run_webrelay({GetParam().url});
  const auto started = wait_for_launches(1);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].program, GetParam().program);
}

INSTANTIATE_TEST_SUITE_P(
    All, HostStarTest,
    testing::Values(
        HostStarCase{"NameInTheQuery", "https://evil.net/?.example.com/", "fernwatchviewer"},
        HostStarCase{"NameBehindABackslash", "https://evil.net\\.example.com", "fernwatchviewer"},
        HostStarCase{"ListedHost", "https://www.example.com/a?b=.c/d", "firefox"}),
    [](const auto &info) { return std::string(info.param.name); });

// The started program writes to the same standard output, while webrelay has
// not ended yet (the run's exit waits for it, through tests/run_hooks.c):
// in a file, what webrelay printed before the start comes first, and only
// the line that reports the start follows. A pipe's reader would wait for
// the program to close it: the program writes to /dev/null instead.
struct OrderCase {
  const char *name;
  bool to_file;      // standard output is a file, else the harness's pipe
  bool whitelisted;  // firefox is started, else fernwatchviewer
  const char *last_line;
};

void PrintTo(const OrderCase &c, std::ostream *out) { *out << c.name; }

class OutputOrderTest : public DesktopTest, public testing::WithParamInterface<OrderCase> {};

TEST_P(OutputOrderTest, ProgressComesBeforeTheStartedProgramsOutput) {
  const OrderCase &c = GetParam();
  const std::string said = "the started program says this";
  if (c.whitelisted) write_common_whitelist("remote.example.org/*\n");
  env_.push_back("WEBRELAY_FAKE_SAY=" + said);
  env_.push_back("LD_PRELOAD=" WEBRELAY_RUN_HOOKS);
  env_.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  env_.push_back("WEBRELAY_HOOK_EXIT_AFTER=" + records_);
  const std::string file = scratch_ + "/output.txt";
  if (c.to_file) wrapper_ = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >'" + file + "'"};
  const auto run = run_webrelay({kUrl});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0);
  const auto lines = lines_of(c.to_file ? testutil::read_file(file) : run.output);
  ASSERT_GE(lines.size(), 3u) << run.output;
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2), header_lines(home_));
  if (c.to_file) {
    EXPECT_EQ(std::count(lines.begin(), lines.end(), said), 1);
    EXPECT_EQ(lines[lines.size() - 2], said);
  } else {
    EXPECT_EQ(std::count(lines.begin(), lines.end(), said), 0);
  }
  EXPECT_EQ(lines.back(), c.last_line);
}

INSTANTIATE_TEST_SUITE_P(
    All, OutputOrderTest,
    testing::Values(
        OrderCase{"FileAndViewer", true, false, "Command to open Viewer with initial URL called."},
        OrderCase{"PipeAndBrowser", false, true, "Command to open local browser called."}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
