// The desktop notification: what it says for each outcome, the switches
// that turn it off, and, end to end, what a notification service of the
// test's own receives over a dbus-daemon of the test's own.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "handles.h"
#include "notify.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

using testing::HasSubstr;
using testing::Not;
using webrelay::RunOutcome;
using webrelay::Urgency;

// ---- What a run's notification says --------------------------------------

struct NoticeCase {
  const char *name;
  RunOutcome outcome;
  bool sent;
  const char *summary;
  const char *icon;
  Urgency urgency;
  const char *body;
};

std::ostream &operator<<(std::ostream &out, const NoticeCase &c) { return out << c.name; }

RunOutcome outcome(const char *url, bool local, const char *lost_program = "",
                   bool viewer_refused = false, std::vector<RunOutcome::RefusedList> refused = {}) {
  RunOutcome o;
  o.url = url;
  o.local = local;
  o.lost_program = lost_program;
  o.lost_error = *lost_program != '\0' ? ENOENT : 0;
  o.viewer_refused = viewer_refused;
  o.refused_lists = std::move(refused);
  return o;
}

constexpr char kPrivate[] = "https://ann:s3cret@www.Example.com:8443/mail?token=abc#frag";
const RunOutcome::RefusedList kGroupWritable{"/home/ann/.vnc/URL_Whitelist.txt",
                                             "/home/ann/.vnc may be written by group or others"};

const NoticeCase kNoticeCases[] = {
    {"OpenedLocallyTellsNothing", outcome(kPrivate, true), false, "", "", Urgency::kNormal, ""},
    {"WentRemoteTellsNothing", outcome(kPrivate, false), false, "", "", Urgency::kNormal, ""},
    {"ViewerMissing", outcome(kPrivate, false, "fernwatchviewer"), true, "Could not open a link",
     "dialog-error", Urgency::kCritical,
     "https://www.example.com:8443\n"
     "The remote-browser viewer fernwatchviewer could not be started: No such file or directory."},
    {"BrowserMissing", outcome(kPrivate, true, "firefox"), true, "Could not open a link",
     "dialog-error", Urgency::kCritical,
     "https://www.example.com:8443\n"
     "The local browser firefox could not be started: No such file or directory."},
    {"HandOffFailedThenStartFailed", outcome(kPrivate, false, "fernwatchviewer", true), true,
     "Could not open a link", "dialog-error", Urgency::kCritical,
     "https://www.example.com:8443\n"
     "The running viewer did not take it, and fernwatchviewer could not be started: No such "
     "file or directory."},
    {"ListTakesNoPartLinkRemote", outcome(kPrivate, false, "", false, {kGroupWritable}), true,
     "A whitelist was not used", "dialog-warning", Urgency::kNormal,
     "https://www.example.com:8443\n"
     "The whitelist /home/ann/.vnc/URL_Whitelist.txt takes no part: /home/ann/.vnc may be "
     "written by group or others.\n"
     "The link went to the remote browser."},
    {"ListTakesNoPartLinkLocal", outcome("http://intranet/", true, "", false, {kGroupWritable}),
     true, "A whitelist was not used", "dialog-warning", Urgency::kNormal,
     "http://intranet\n"
     "The whitelist /home/ann/.vnc/URL_Whitelist.txt takes no part: /home/ann/.vnc may be "
     "written by group or others.\n"
     "The link opened in the local browser."},
    // One notification: the lost link decides its kind; the list is a
    // further line.
    {"LostLinkAndListTakingNoPart",
     outcome(kPrivate, false, "fernwatchviewer", false,
             {{"/etc/webrelay/URL_Whitelist.txt", "does not belong to root"}}),
     true, "Could not open a link", "dialog-error", Urgency::kCritical,
     "https://www.example.com:8443\n"
     "The remote-browser viewer fernwatchviewer could not be started: No such file or "
     "directory.\n"
     "The whitelist /etc/webrelay/URL_Whitelist.txt takes no part: does not belong to root."},
    {"NoSchemeShowsHttp", outcome("www.example.com/a b?c", false, "fernwatchviewer"), true,
     "Could not open a link", "dialog-error", Urgency::kCritical,
     "http://www.example.com\n"
     "The remote-browser viewer fernwatchviewer could not be started: No such file or directory."},
    {"SchemeWithoutAuthority",
     outcome("mailto:ann@example.com?subject=x", false, "fernwatchviewer"), true,
     "Could not open a link", "dialog-error", Urgency::kCritical,
     "null\n"
     "The remote-browser viewer fernwatchviewer could not be started: No such file or directory."},
    // Markup to some servers, control and non-ASCII bytes (a D-Bus string is
    // valid UTF-8; the browser reads a lone 0xff as U+FFFD), a line feed that
    // would forge a line of the body (the browser drops it).
    {"MarkupControlAndNonAsciiEscaped",
     outcome("https://<b>X&amp;\x1b[31m\xff\nFake line/", false, "fernwatchviewer", false,
             {{"/home/a<i>\n/list", "is a symbolic link"}}),
     true, "Could not open a link", "dialog-error", Urgency::kCritical,
     "https://\\x3cb\\x3ex\\x26amp;\\x1b[31m\\xef\\xbf\\xbdfake\\x20line\n"
     "The remote-browser viewer fernwatchviewer could not be started: No such file or "
     "directory.\n"
     "The whitelist /home/a\\x3ci\\x3e\\x0a/list takes no part: is a symbolic link."},
};

class NoticeTest : public testing::TestWithParam<NoticeCase> {};

TEST_P(NoticeTest, SaysWhatHappenedWithTheOriginOnly) {
  const NoticeCase &c = GetParam();
  const auto notification = webrelay::notification_for(c.outcome);
  ASSERT_EQ(notification.has_value(), c.sent);
  if (!c.sent) return;
  EXPECT_EQ(notification->summary, c.summary);
  EXPECT_EQ(notification->icon, c.icon);
  EXPECT_EQ(notification->urgency, c.urgency);
  EXPECT_EQ(notification->body, c.body);
  for (const char *secret : {"ann", "s3cret", "mail", "token", "frag"})
    EXPECT_THAT(notification->body, Not(HasSubstr(std::string(secret) + ":"))) << secret;
}

INSTANTIATE_TEST_SUITE_P(All, NoticeTest, testing::ValuesIn(kNoticeCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- The switches --------------------------------------------------------

struct SwitchCase {
  const char *name;
  const char *variable;  // WEBRELAY_NOTIFY; null: unset
  const char *settings;  // the site's settings file; null: none
  mode_t mode;
  bool owned_by_root;
  bool enabled;
};

std::ostream &operator<<(std::ostream &out, const SwitchCase &c) { return out << c.name; }

const SwitchCase kSwitchCases[] = {
    {"NothingSet", nullptr, nullptr, 0, true, true},
    {"VariableOff", "off", nullptr, 0, true, false},
    {"VariableOffInAnyCase", "OfF", nullptr, 0, true, false},
    {"VariableOtherWord", "no", nullptr, 0, true, true},
    {"VariableEmpty", "", nullptr, 0, true, true},
    {"SettingOff", nullptr, "# site\nnotify = OFF\n", 0644, true, false},
    {"SettingOffInAFileOnlyRootMayRead", nullptr, "Notify=off\n", 0600, true, false},
    {"FirstSettingDecides", nullptr, "Notify=on\nNotify=off\n", 0644, true, true},
    {"AuditOffIsNotNotifyOff", nullptr, "Audit=off\n", 0644, true, true},
    {"SettingThatGroupMayWrite", nullptr, "Notify=off\n", 0664, true, true},
    {"SettingOfAnotherUser", nullptr, "Notify=off\n", 0644, false, true},
};

class SwitchTest : public testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchTest, OnlyTheUserOrRootSwitchesItOff) {
  const SwitchCase &c = GetParam();
  if (c.settings != nullptr && geteuid() != 0) GTEST_SKIP() << "files of root need root";
  const testutil::TempDir dir;
  ASSERT_EQ(dir.unavailable(), "");
  const std::string path = dir.file("webrelay.conf");
  if (c.settings != nullptr) {
    testutil::write_file(path, c.settings);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    if (!c.owned_by_root) {
      ASSERT_EQ(chown(path.c_str(), testutil::kNobodyUid, testutil::kNobodyGid), 0);
    }
  }
  const testutil::ScopedEnv variable(webrelay::kNotifyVariable, c.variable);
  EXPECT_EQ(webrelay::is_notify_enabled(path.c_str()), c.enabled);
}

INSTANTIATE_TEST_SUITE_P(All, SwitchTest, testing::ValuesIn(kSwitchCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- End to end: a session bus and a notification service of the test's -

constexpr char kDbusDaemon[] = "/usr/bin/dbus-daemon";

// A session bus that only the test's programs use: no service directories,
// so nothing of the machine (its notification daemon) is started on demand.
std::string bus_config(const std::string &socket) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <listen>unix:path=" +
         socket +
         "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow user=\"*\"/>\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

// Starts argv with exactly env, its output into log; as another user when
// given.
e2e::ChildProcess spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                        const std::string &log,
                        std::optional<testutil::Credentials> as = std::nullopt) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
    if (as && (setgroups(0, nullptr) != 0 || setgid(as->gid) != 0 || setuid(as->uid) != 0))
      _exit(125);
    std::vector<char *> args;
    std::vector<char *> envp;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  return e2e::ChildProcess(pid);
}

// True once something accepts connections at path (10 seconds at most).
bool wait_for_listener(const std::string &path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    const fwhub::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (connect(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool wait_for_file(const std::string &path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!e2e::entry_exists(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// One recorded Notify call: field -> value, hints as "hint KEY" -> "TYPE VALUE".
using Call = std::map<std::string, std::string>;

Call parse_call(const std::string &text) {
  Call call;
  for (const std::string &line : e2e::lines_of(text)) {
    std::size_t blank = line.find(' ');
    if (line.starts_with("hint ")) blank = line.find(' ', blank + 1);
    call[line.substr(0, blank)] = blank == std::string::npos ? "" : line.substr(blank + 1);
  }
  return call;
}

// "\n" in a recorded text is a line feed of the body.
std::string recorded(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      out += text[i + 1] == 'n' ? '\n' : text[i + 1];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

class NotifyTest : public e2e::DesktopTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DesktopTest::SetUp());
    if (IsSkipped()) return;
    if (access(kDbusDaemon, X_OK) != 0)
      GTEST_SKIP() << "dbus-daemon is not installed (Debian package dbus-daemon)";
    calls_ = scratch_ + "/calls";
    fs::create_directories(calls_);
    ASSERT_NO_FATAL_FAILURE(start_bus(scratch_ + "/bus", std::nullopt, bus_));
    address_ = "unix:path=" + scratch_ + "/bus/socket";
    env_.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);
    // Lost links: neither program is found beyond the test's own.
    for (std::string &variable : env_)
      if (variable.starts_with("PATH=")) variable = "PATH=" + bin_;
  }

  void start_bus(const std::string &folder, std::optional<testutil::Credentials> as,
                 e2e::ChildProcess &daemon) {
    fs::create_directories(folder);
    testutil::write_file(folder + "/bus.conf", bus_config(folder + "/socket"));
    chmod((folder + "/bus.conf").c_str(), 0644);
    if (as) {
      ASSERT_EQ(chown(folder.c_str(), as->uid, as->gid), 0);
    }
    daemon =
        spawn({kDbusDaemon, "--config-file=" + folder + "/bus.conf", "--nofork", "--nopidfile"},
              {"PATH=/usr/bin:/bin"}, folder + "/daemon.log", as);
    ASSERT_TRUE(wait_for_listener(folder + "/socket"))
        << "dbus-daemon did not start: " << testutil::read_file(folder + "/daemon.log");
  }

  // The test's notification service, "answer" or "hold".
  void start_service(const char *mode, const std::string &address = "") {
    service_ = spawn({WEBRELAY_NOTIFICATION_SERVER, calls_, mode},
                     {"DBUS_SESSION_BUS_ADDRESS=" + (address.empty() ? address_ : address)},
                     scratch_ + "/service.log");
    ASSERT_TRUE(wait_for_file(calls_ + "/ready")) << "the notification service did not start: "
                                                  << testutil::read_file(scratch_ + "/service.log");
  }

  std::vector<Call> calls() const {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(calls_)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("call-") && !name.ends_with(".part")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::vector<Call> result;
    for (const std::string &name : names)
      result.push_back(parse_call(testutil::read_file(calls_ + "/" + name)));
    return result;
  }

  void set_variable(const std::string &name, const char *value) {
    std::erase_if(env_, [&](const std::string &v) { return v.starts_with(name + "="); });
    if (value != nullptr) env_.push_back(name + "=" + value);
  }

  void remove_program(const char *name) { ASSERT_EQ(unlink((bin_ + "/" + name).c_str()), 0); }

  // The individual list, refused: group may write it.
  void write_refused_list() {
    write_individual_whitelist("elsewhere.example\n");
    ASSERT_EQ(chmod((home_ + "/.vnc/URL_Whitelist.txt").c_str(), 0664), 0);
  }

  std::string url_ = "https://ann:s3cret@www.example.com:8443/private/path?token=abc#frag";
  static constexpr char kListedUrl[] = "https://www.example.com:8443/private/path?token=abc#frag";
  std::string calls_;
  std::string address_;
  e2e::ChildProcess bus_;
  e2e::ChildProcess service_;
};

// What each kind of run sends.
enum class Trouble { kViewerMissing, kBrowserMissing, kListTakesNoPart, kBoth };

struct RowCase {
  const char *name;
  Trouble trouble;
  int status;
  const char *summary;
  const char *icon;
  const char *urgency;
  // The lines behind the origin; HOME stands for the test's home.
  const char *reason;
};

std::ostream &operator<<(std::ostream &out, const RowCase &c) { return out << c.name; }

const RowCase kRowCases[] = {
    {"ViewerMissing", Trouble::kViewerMissing, 1, "Could not open a link", "dialog-error", "2",
     "The remote-browser viewer fernwatchviewer could not be started: No such file or directory."},
    {"BrowserMissing", Trouble::kBrowserMissing, 1, "Could not open a link", "dialog-error", "2",
     "The local browser firefox could not be started: No such file or directory."},
    {"ListTakesNoPart", Trouble::kListTakesNoPart, 0, "A whitelist was not used", "dialog-warning",
     "1",
     "The whitelist HOME/.vnc/URL_Whitelist.txt takes no part: HOME/.vnc/URL_Whitelist.txt may "
     "be written by group or others.\nThe link went to the remote browser."},
    {"LostLinkAndListTakingNoPartMakeOne", Trouble::kBoth, 1, "Could not open a link",
     "dialog-error", "2",
     "The remote-browser viewer fernwatchviewer could not be started: No such file or "
     "directory.\nThe whitelist HOME/.vnc/URL_Whitelist.txt takes no part: "
     "HOME/.vnc/URL_Whitelist.txt may be written by group or others."},
};

class NotifyRowTest : public NotifyTest, public testing::WithParamInterface<RowCase> {};

TEST_P(NotifyRowTest, OneCallWithTheOriginAndTheReason) {
  const RowCase &c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_service("answer"));
  std::string url = url_;
  if (c.trouble == Trouble::kViewerMissing || c.trouble == Trouble::kBoth) {
    ASSERT_NO_FATAL_FAILURE(remove_program("fernwatchviewer"));
  }
  if (c.trouble == Trouble::kBrowserMissing) {
    ASSERT_NO_FATAL_FAILURE(remove_program("firefox"));
    write_common_whitelist("www.example.com:8443/*\n");
    url = kListedUrl;
  }
  if (c.trouble == Trouble::kListTakesNoPart || c.trouble == Trouble::kBoth) {
    ASSERT_NO_FATAL_FAILURE(write_refused_list());
  }
  const e2e::RunResult run = run_webrelay({url});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, c.status) << run.errors;
  const std::vector<Call> sent = calls();
  ASSERT_EQ(sent.size(), 1u);
  Call call = sent[0];
  EXPECT_EQ(call["app"], "webrelay");
  EXPECT_EQ(call["replaces"], "0");
  EXPECT_EQ(call["icon"], c.icon);
  EXPECT_EQ(call["summary"], c.summary);
  std::string reason = c.reason;
  for (std::size_t at; (at = reason.find("HOME")) != std::string::npos;)
    reason.replace(at, 4, home_);
  EXPECT_EQ(recorded(call["body"]), "https://www.example.com:8443\n" + reason);
  EXPECT_EQ(call["hint urgency"], std::string("y ") + c.urgency);
  EXPECT_EQ(call["hint desktop-entry"], "s webrelay");
  EXPECT_EQ(call["actions"], "0");
  EXPECT_EQ(call["expire"], "-1");
}

INSTANTIATE_TEST_SUITE_P(All, NotifyRowTest, testing::ValuesIn(kRowCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(NotifyTest, AFailedHandOffThenAFailedStartIsOneLostLink) {
  ASSERT_NO_FATAL_FAILURE(start_service("answer"));
  ASSERT_NO_FATAL_FAILURE(remove_program("fernwatchviewer"));
  e2e::TestViewer viewer("/tmp/.webrelay-live");
  // Opening the common whitelist waits (tests/run_hooks.c) until the test
  // lets it go on: the run stays between its connection and its hand-off,
  // and meanwhile the viewer closes the connection.
  write_common_whitelist("unlisted.example\n");
  hold_at_list(WEBRELAY_RUN_HOOKS);
  e2e::Running running = start_webrelay({url_});
  pollfd listener{viewer.listener(), POLLIN, 0};
  ASSERT_EQ(poll(&listener, 1, 10000), 1) << "no connection arrived";
  ASSERT_TRUE(viewer.accept_and_close());
  viewer.close_listener();
  ASSERT_NO_FATAL_FAILURE(release_list());
  const e2e::RunResult run = finish(running);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("result: 0\n"), std::string::npos) << run.output;
  const std::vector<Call> sent = calls();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(recorded(sent[0].at("body")),
            "https://www.example.com:8443\n"
            "The running viewer did not take it, and fernwatchviewer could not be started: No "
            "such file or directory.");
}

TEST_F(NotifyTest, ASuccessfulRunSendsNothingAndOpensNoConnection) {
  ASSERT_NO_FATAL_FAILURE(start_service("answer"));
  write_common_whitelist("www.example.com:8443/*\n");
  for (const std::string &url : {std::string(kListedUrl), url_}) {
    const e2e::RunResult run = run_webrelay({url});
    EXPECT_EQ(run.status, 0) << url;
  }
  EXPECT_EQ(wait_for_launches(2).size(), 2u);
  EXPECT_THAT(calls(), testing::IsEmpty());
  // A listener in the bus's place sees no connection at all.
  e2e::TestViewer listener("/tmp/bus-listener");
  set_variable("DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/bus-listener");
  for (const std::string &url : {std::string(kListedUrl), url_})
    EXPECT_EQ(run_webrelay({url}).status, 0) << url;
  EXPECT_THAT(listener.take_connections(), testing::IsEmpty());
  // The same service and bus do hear of a lost link.
  set_variable("DBUS_SESSION_BUS_ADDRESS", address_.c_str());
  ASSERT_NO_FATAL_FAILURE(remove_program("fernwatchviewer"));
  EXPECT_EQ(run_webrelay({url_}).status, 1);
  EXPECT_EQ(calls().size(), 1u);
}

TEST_F(NotifyTest, WithoutABusOrAServiceTheRunIsByteForByteTheSame) {
  ASSERT_NO_FATAL_FAILURE(remove_program("fernwatchviewer"));
  ASSERT_NO_FATAL_FAILURE(write_refused_list());
  set_variable("DBUS_SESSION_BUS_ADDRESS", nullptr);
  const e2e::RunResult before = run_webrelay({url_});
  ASSERT_EQ(before.status, 1);
  ASSERT_THAT(before.errors, HasSubstr("takes no part"));
  struct Place {
    const char *name;
    const char *address;  // DBUS_SESSION_BUS_ADDRESS; null: unset
    const char *runtime;  // XDG_RUNTIME_DIR; null: unset
  };
  const std::string own_bus = address_;
  const std::string missing = "unix:path=" + scratch_ + "/no-such-socket";
  // The test's firefox records that it ran.
  const std::string unixexec = "unixexec:path=" + bin_ + "/firefox";
  const Place places[] = {
      {"no socket at the address", missing.c_str(), nullptr},
      {"a runtime folder without a bus", nullptr, "/tmp"},
      {"a bus without a notification service", own_bus.c_str(), nullptr},
      {"an address that is not a local socket", "tcp:host=127.0.0.1,port=9", nullptr},
      {"an address that would start a program", unixexec.c_str(), nullptr},
  };
  for (const Place &place : places) {
    set_variable("DBUS_SESSION_BUS_ADDRESS", place.address);
    set_variable("XDG_RUNTIME_DIR", place.runtime);
    const e2e::RunResult run = run_webrelay({url_});
    EXPECT_TRUE(run.exited) << place.name;
    EXPECT_EQ(run.status, before.status) << place.name;
    EXPECT_EQ(run.output, before.output) << place.name;
    EXPECT_EQ(run.errors, before.errors) << place.name;
  }
  // With a service that answers, too: the notification is no output.
  set_variable("DBUS_SESSION_BUS_ADDRESS", own_bus.c_str());
  set_variable("XDG_RUNTIME_DIR", nullptr);
  ASSERT_NO_FATAL_FAILURE(start_service("answer"));
  const e2e::RunResult told = run_webrelay({url_});
  EXPECT_EQ(told.status, before.status);
  EXPECT_EQ(told.output, before.output);
  EXPECT_EQ(told.errors, before.errors);
  EXPECT_EQ(calls().size(), 1u);
  EXPECT_THAT(launches(), testing::IsEmpty()) << "no program was started for a bus";
}

TEST_F(NotifyTest, AServiceThatNeverAnswersDoesNotHoldTheRun) {
  ASSERT_NO_FATAL_FAILURE(start_service("hold"));
  ASSERT_NO_FATAL_FAILURE(remove_program("fernwatchviewer"));
  const e2e::RunResult run = run_webrelay({url_});
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.status, 1);
  // The call arrived, and the service still holds it unanswered.
  EXPECT_EQ(calls().size(), 1u);
  EXPECT_EQ(waitpid(service_.pid(), nullptr, WNOHANG), 0) << "the service ended";
}

TEST_F(NotifyTest, TheRuntimeFolderLeadsToTheBus) {
  // Without DBUS_SESSION_BUS_ADDRESS the bus is XDG_RUNTIME_DIR/bus.
  const std::string runtime = scratch_ + "/run user";
  fs::create_directories(runtime);
  ASSERT_EQ(symlink((scratch_ + "/bus/socket").c_str(), (runtime + "/bus").c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(start_service("answer"));
  ASSERT_NO_FATAL_FAILURE(remove_program("fernwatchviewer"));
  set_variable("DBUS_SESSION_BUS_ADDRESS", nullptr);
  set_variable("XDG_RUNTIME_DIR", runtime.c_str());
  EXPECT_EQ(run_webrelay({url_}).status, 1);
  EXPECT_EQ(calls().size(), 1u);
}

struct OffCase {
  const char *name;
  const char *variable;  // WEBRELAY_NOTIFY; null: unset
  const char *settings;  // the site's webrelay.conf; null: none
  mode_t mode;
  std::size_t calls;
};

std::ostream &operator<<(std::ostream &out, const OffCase &c) { return out << c.name; }

const OffCase kOffCases[] = {
    {"VariableOff", "off", nullptr, 0644, 0},
    {"SettingOff", nullptr, "Audit=on\nNotify=off\n", 0644, 0},
    {"SettingThatGroupMayWriteDoesNotCount", nullptr, "Notify=off\n", 0664, 1},
    {"VariableOn", "on", nullptr, 0644, 1},
};

class NotifyOffTest : public NotifyTest, public testing::WithParamInterface<OffCase> {};

TEST_P(NotifyOffTest, SwitchedOffSendsNothingAndChangesNoOutput) {
  const OffCase &c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_service("answer"));
  ASSERT_NO_FATAL_FAILURE(remove_program("fernwatchviewer"));
  const e2e::RunResult told = run_webrelay({url_});
  ASSERT_EQ(calls().size(), 1u);
  set_variable(webrelay::kNotifyVariable, c.variable);
  if (c.settings != nullptr) {
    testutil::write_file("/etc/webrelay/webrelay.conf", c.settings);
    ASSERT_EQ(chmod("/etc/webrelay/webrelay.conf", c.mode), 0);
  }
  const e2e::RunResult run = run_webrelay({url_});
  EXPECT_EQ(run.status, told.status);
  EXPECT_EQ(run.output, told.output);
  EXPECT_EQ(run.errors, told.errors);
  EXPECT_EQ(calls().size(), 1u + c.calls);
}

INSTANTIATE_TEST_SUITE_P(All, NotifyOffTest, testing::ValuesIn(kOffCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(NotifyTest, NoMemoryErrorOrLeakWhileTelling) {
#ifndef WEBRELAY_VALGRIND
  GTEST_SKIP() << "valgrind is not installed, or the build is sanitized (valgrind cannot run it)";
#else
  // Answered, and held until the deadline.
  for (const char *mode : {"answer", "hold"}) {
    service_.stop();
    fs::remove_all(calls_);
    fs::create_directories(calls_);
    ASSERT_NO_FATAL_FAILURE(start_service(mode));
    if (e2e::entry_exists(bin_ + "/fernwatchviewer")) {
      ASSERT_NO_FATAL_FAILURE(remove_program("fernwatchviewer"));
    }
    wrapper_ = {WEBRELAY_VALGRIND, "-q", "--error-exitcode=99", "--leak-check=full",
                "--errors-for-leak-kinds=definite,indirect"};
    const e2e::RunResult run = run_webrelay({url_});
    // 99: valgrind found an error or a leak. Whether the answer came in time
    // under valgrind is up to the machine's load: either way out is checked.
    EXPECT_EQ(run.status, 1) << mode << ": " << run.errors;
  }
#endif
}

TEST_F(NotifyTest, ABusOfAnotherUserHearsNothing) {
  // A bus socket left in /tmp by an ended session, taken over by another
  // user, who also runs a notification service on it.
  e2e::ChildProcess other_bus;
  ASSERT_NO_FATAL_FAILURE(start_bus("/tmp/other-bus", testutil::kNobody, other_bus));
  ASSERT_NO_FATAL_FAILURE(start_service("answer", "unix:path=/tmp/other-bus/socket"));
  ASSERT_NO_FATAL_FAILURE(remove_program("fernwatchviewer"));
  set_variable("DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/other-bus/socket");
  const e2e::RunResult run = run_webrelay({url_});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(calls(), testing::IsEmpty());
}

}  // namespace
