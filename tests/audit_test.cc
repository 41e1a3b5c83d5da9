// The decision record: its text, the site's setting that turns it off, the
// whitelist line it names, and, end to end, what a system log of the test's
// own receives from webrelay.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "audit.h"
#include "e2e_support.h"
#include "handles.h"
#include "sha256_digest.h"
#include "support.h"
#include "test_util.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using webrelay::Route;

// ---- The record's text ---------------------------------------------------

struct RecordCase {
  const char *name;
  Route route;
  const char *url;
  const char *list;  // null: no listing
  int line;
  const char *record;
};

std::ostream &operator<<(std::ostream &out, const RecordCase &c) { return out << c.name; }

constexpr char kCommon[] = "/etc/webrelay/URL_Whitelist.txt";

const RecordCase kRecordCases[] = {
    {"LocalNamesListAndLine", Route::kLocal, "https://www.example.com:8443/a", kCommon, 12,
     "local https://www.example.com:8443 by /etc/webrelay/URL_Whitelist.txt:12"},
    {"LocalLineNotFoundAgain", Route::kLocal, "https://www.example.com/", kCommon, 0,
     "local https://www.example.com by /etc/webrelay/URL_Whitelist.txt:?"},
    {"Handed", Route::kHanded, "https://mail.example.net/inbox", nullptr, 0,
     "handed https://mail.example.net"},
    {"Started", Route::kStarted, "http://intranet/", nullptr, 0, "started http://intranet"},
    {"LocalFailed", Route::kLocalFailed, "https://www.example.com/", "/home/ann/.vnc/list", 3,
     "local-failed https://www.example.com by /home/ann/.vnc/list:3"},
    {"ViewerFailed", Route::kViewerFailed, "https://mail.example.net/", nullptr, 0,
     "viewer-failed https://mail.example.net"},
    {"NeverUserInfoPathQueryOrFragment", Route::kStarted,
     "https://ann:s3cr@t@www.example.com:8443/private/path?token=abc#frag", nullptr, 0,
     "started https://www.example.com:8443"},
    {"NoSchemeReadsAsHttp", Route::kStarted, "www.example.com/path?q=1", nullptr, 0,
     "started http://www.example.com"},
    {"SchemeAndHostFolded", Route::kStarted, "HTTPS://WWW.Example.COM/Path", nullptr, 0,
     "started https://www.example.com"},
    {"BracketedHostWithPort", Route::kStarted, "http://[2001:DB8::1]:8080/x", nullptr, 0,
     "started http://[2001:db8::1]:8080"},
    {"SchemeWithoutAuthority", Route::kStarted, "javascript:alert(document.cookie)", nullptr, 0,
     "started null"},
    {"FileAddressKeepsNoPath", Route::kStarted, "file:///home/ann/notes.txt", nullptr, 0,
     "started null"},
    {"HostTheBrowserRefuses", Route::kStarted, "https://ex\x1b[31mample.com\x7f/", nullptr, 0,
     "started null"},
    {"DefaultPortDropped", Route::kLocal, "https://wiki.acme-corp.example:443/x", kCommon, 2,
     "local https://wiki.acme-corp.example by /etc/webrelay/URL_Whitelist.txt:2"},
    {"UserNameNeverRecorded", Route::kLocal, "ann.smith:pw@www.example.com/mail", kCommon, 1,
     "local http://www.example.com by /etc/webrelay/URL_Whitelist.txt:1"},
    {"PortInUserInformation", Route::kStarted, "www.example.com:443@evil.net/", nullptr, 0,
     "started http://evil.net"},
    {"SlashesAsTheBrowserReadsThem", Route::kStarted, "https:///evil.net/", nullptr, 0,
     "started https://evil.net"},
    {"BackslashesAsTheBrowserReadsThem", Route::kStarted, "https:\\\\evil.net\\app\\x", nullptr, 0,
     "started https://evil.net"},
    {"TabDropped", Route::kStarted, "https:/\t/127.0.0.6/x", nullptr, 0,
     "started https://127.0.0.6"},
    {"BytesAboveAsciiEscaped", Route::kStarted,
     "https://b\xc3\xbc"
     "cher.example/",
     nullptr, 0,
     "started https://b\\xc3\\xbc"
     "cher.example"},
    {"BlankInHost", Route::kStarted, "http://a b.example/", nullptr, 0, "started null"},
    {"ListPathEscaped", Route::kLocal, "https://www.example.com/", "/home/ann b\\c/\x07list", 1,
     "local https://www.example.com by /home/ann\\x20b\\x5cc/\\x07list:1"},
    {"NewLineCannotForgeASecondRecord", Route::kStarted,
     "https://a.example\nlocal https://b.example/", nullptr, 0, "started null"},
};

class RecordTest : public testing::TestWithParam<RecordCase> {};

TEST_P(RecordTest, FormatsOneLine) {
  const RecordCase &c = GetParam();
  const webrelay::Listing listing{c.list != nullptr ? c.list : "", c.line};
  EXPECT_EQ(webrelay::format_route_record(c.route, c.url, c.list != nullptr ? &listing : nullptr),
            c.record);
}

INSTANTIATE_TEST_SUITE_P(All, RecordTest, testing::ValuesIn(kRecordCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The version of the deciding list follows its line; a digest that could not
// be taken leaves the record as it was, never a field without a value.
TEST(Record, NamesTheVersionOfTheDecidingList) {
  const webrelay::Listing versioned{kCommon, 12, "0123456789abcdef"};
  EXPECT_EQ(webrelay::format_route_record(Route::kLocal, "https://www.example.com/", &versioned),
            "local https://www.example.com by /etc/webrelay/URL_Whitelist.txt:12 "
            "sha256:0123456789abcdef");
  const webrelay::Listing unversioned{kCommon, 12, ""};
  EXPECT_EQ(webrelay::format_route_record(Route::kLocal, "https://www.example.com/", &unversioned),
            "local https://www.example.com by /etc/webrelay/URL_Whitelist.txt:12");
}

// ---- The site's setting: Audit=off in a file only root may write --------

enum class Kind { kFile, kLink, kFifo, kDirectory, kMissing };

struct SettingCase {
  const char *name;
  const char *content;
  mode_t mode;
  bool owned_by_root;
  Kind kind;
  bool enabled;
};

std::ostream &operator<<(std::ostream &out, const SettingCase &c) { return out << c.name; }

const SettingCase kSettingCases[] = {
    {"Off", "Audit=off\n", 0644, true, Kind::kFile, false},
    {"OffInAnyCaseWithSpaces", "  aUDIT =  OFF  \r\n", 0644, true, Kind::kFile, false},
    {"OffAmongOtherLines", "# site settings\nOther=1\nAudit=off\n", 0644, true, Kind::kFile, false},
    {"OffInAFileOnlyRootMayRead", "Audit=off\n", 0600, true, Kind::kFile, false},
    {"FirstSettingWins", "Audit=on\nAudit=off\n", 0644, true, Kind::kFile, true},
    {"EmptyValuePassedOver", "Audit=\nAudit=off\n", 0644, true, Kind::kFile, false},
    {"On", "Audit=on\n", 0644, true, Kind::kFile, true},
    {"AnotherWord", "Audit=offline\n", 0644, true, Kind::kFile, true},
    {"NoSetting", "Other=off\n", 0644, true, Kind::kFile, true},
    {"GroupMayWrite", "Audit=off\n", 0664, true, Kind::kFile, true},
    {"OthersMayWrite", "Audit=off\n", 0646, true, Kind::kFile, true},
    {"AnotherUsersFile", "Audit=off\n", 0644, false, Kind::kFile, true},
    {"LinkToRootsFile", "Audit=off\n", 0644, true, Kind::kLink, true},
    {"Fifo", "", 0644, true, Kind::kFifo, true},
    {"Directory", "", 0755, true, Kind::kDirectory, true},
    {"Missing", "", 0644, true, Kind::kMissing, true},
};

class SettingTest : public testing::TestWithParam<SettingCase> {};

TEST_P(SettingTest, OnlyRootsFileTurnsTheRecordOff) {
  if (geteuid() != 0) GTEST_SKIP() << "files that belong to root need root";
  const SettingCase &c = GetParam();
  const testutil::TempDir dir;
  ASSERT_EQ(dir.unavailable(), "");
  const std::string path = dir.file("webrelay.conf");
  switch (c.kind) {
    case Kind::kFile:
      testutil::write_file(path, c.content);
      ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
      if (!c.owned_by_root) {
        ASSERT_EQ(chown(path.c_str(), testutil::kNobodyUid, testutil::kNobodyGid), 0);
      }
      break;
    case Kind::kLink:
      testutil::write_file(dir.file("target"), c.content);
      ASSERT_EQ(chmod(dir.file("target").c_str(), c.mode), 0);
      ASSERT_EQ(symlink(dir.file("target").c_str(), path.c_str()), 0);
      break;
    case Kind::kFifo: ASSERT_EQ(mkfifo(path.c_str(), c.mode), 0); break;
    case Kind::kDirectory: ASSERT_EQ(mkdir(path.c_str(), c.mode), 0); break;
    case Kind::kMissing: break;
  }
  // A FIFO without a writer must not hold the run: it would wait forever.
  alarm(30);
  const bool enabled = webrelay::is_audit_enabled(path.c_str());
  alarm(0);
  EXPECT_EQ(enabled, c.enabled);
}

INSTANTIATE_TEST_SUITE_P(All, SettingTest, testing::ValuesIn(kSettingCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SettingTest, PrintsNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "files that belong to root need root";
  const testutil::TempDir dir;
  ASSERT_EQ(dir.unavailable(), "");
  testutil::write_file(dir.file("webrelay.conf"), "Audit=off\n");
  ASSERT_EQ(chmod(dir.file("webrelay.conf").c_str(), 0644), 0);
  bool enabled = true;
  const std::string output = testutil::capture_stdout(
      [&] { enabled = webrelay::is_audit_enabled(dir.file("webrelay.conf").c_str()); });
  EXPECT_FALSE(enabled);
  EXPECT_EQ(output, "");
}

// ---- End to end: a system log of the test's own on /dev/log --------------

// A /dev of the namespace's own, a tmpfs with the real /dev's ordinary
// devices bound in, where a test may make a /dev/log without touching the
// machine's. Made once per process (the namespace lives as long).
bool make_private_dev() {
  static bool made = false;
  if (made) return true;
  const fwhub::UniqueFd real(open("/dev", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!real || mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0) return false;
  const std::string held = "/proc/self/fd/" + std::to_string(real.get()) + "/";
  for (const char *name : {"null", "zero", "full", "random", "urandom"}) {
    const std::string target = std::string("/dev/") + name;
    const fwhub::UniqueFd placeholder(open(target.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    if (!placeholder ||
        mount((held + name).c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return false;
  }
  symlink("/proc/self/fd", "/dev/fd");
  made = true;
  return true;
}

constexpr char kDevLog[] = "/dev/log";

class AuditTest : public e2e::DesktopTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DesktopTest::SetUp());
    if (IsSkipped()) return;
    ASSERT_TRUE(make_private_dev()) << "cannot make a private /dev: " << std::strerror(errno);
    unlink(kDevLog);
  }
  void TearDown() override {
    log_.reset();
    if (!scratch_.empty()) unlink(kDevLog);
    DesktopTest::TearDown();
  }

  // A system log: a datagram socket bound at /dev/log.
  void listen_on_dev_log() {
    log_.reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, kDevLog);
    ASSERT_TRUE(log_) << std::strerror(errno);
    ASSERT_EQ(bind(log_.get(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0)
        << std::strerror(errno);
  }

  // Every datagram the log has received so far.
  std::vector<std::string> take_records() {
    std::vector<std::string> records;
    char buffer[65536];
    ssize_t n;
    while ((n = recv(log_.get(), buffer, sizeof buffer, 0)) >= 0)
      records.emplace_back(buffer, static_cast<std::size_t>(n));
    return records;
  }

  // Runs webrelay, also giving its process id.
  e2e::RunResult run_noting_pid(const std::vector<std::string> &args, pid_t &pid) {
    e2e::Running running = start_webrelay(args);
    pid = running.process.pid();
    return finish(running);
  }

  void write_setting(const std::string &content, mode_t mode, uid_t owner) {
    const std::string path = webrelay::kAuditConfigPath;
    testutil::write_file(path, content);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    ASSERT_EQ(chown(path.c_str(), owner, owner == 0 ? 0 : testutil::kNobodyGid), 0);
  }

  // The one record of a run, as it follows the syslog header.
  void expect_one_record(const std::string &expected) {
    pid_t pid = -1;
    const e2e::RunResult run = run_noting_pid({url_}, pid);
    EXPECT_TRUE(run.exited);
    const std::vector<std::string> records = take_records();
    ASSERT_EQ(records.size(), 1u) << run.output;
    // Facility user (1 * 8) and priority info (6).
    EXPECT_THAT(records[0], testing::StartsWith("<14>"));
    EXPECT_THAT(records[0],
                testing::EndsWith(" webrelay[" + std::to_string(pid) + "]: " + expected));
  }

  // An address with user information cannot be listed (entries are compared
  // from the start); tests of a local verdict take kListedUrl.
  std::string url_ = "https://ann:s3cret@www.example.com:8443/private/path?token=abc#frag";
  static constexpr char kListedUrl[] = "https://www.example.com:8443/private/path?token=abc#frag";
  fwhub::UniqueFd log_;
};

TEST_F(AuditTest, StartedViewerRecordShowsTheHostAndNothingPrivate) {
  ASSERT_NO_FATAL_FAILURE(listen_on_dev_log());
  ASSERT_NO_FATAL_FAILURE(expect_one_record("started https://www.example.com:8443"));
  EXPECT_EQ(wait_for_launches(1).at(0).program, "fernwatchviewer");
}

TEST_F(AuditTest, LocalRecordNamesTheDecidingListAndLine) {
  ASSERT_NO_FATAL_FAILURE(listen_on_dev_log());
  url_ = kListedUrl;
  // The entry decides before the end of the list: the digest is of it all.
  const std::string list =
      "# company sites\n\nother.example\nwww.example.com:8443/*\nlater.example\n";
  write_common_whitelist(list);
  ASSERT_NO_FATAL_FAILURE(
      expect_one_record("local https://www.example.com:8443 by /etc/webrelay/URL_Whitelist.txt:4 "
                        "sha256:" +
                        fwhub::whitelist::short_sha256(list)));
  EXPECT_EQ(wait_for_launches(1).at(0).program, "firefox");
}

TEST_F(AuditTest, LocalRecordNamesTheIndividualList) {
  ASSERT_NO_FATAL_FAILURE(listen_on_dev_log());
  url_ = kListedUrl;
  write_common_whitelist("other.example\n");
  write_individual_whitelist("*.example.com:8443/*\n");
  ASSERT_NO_FATAL_FAILURE(expect_one_record(
      "local https://www.example.com:8443 by " + home_ + "/.vnc/URL_Whitelist.txt:1 sha256:" +
      fwhub::whitelist::short_sha256("*.example.com:8443/*\n")));
}

TEST_F(AuditTest, HandedRecordForARunningViewer) {
  ASSERT_NO_FATAL_FAILURE(listen_on_dev_log());
  e2e::TestViewer viewer("/tmp/.webrelay-live");
  ASSERT_NO_FATAL_FAILURE(expect_one_record("handed https://www.example.com:8443"));
  EXPECT_THAT(viewer.take_connections(), testing::ElementsAre(url_));
}

TEST_F(AuditTest, FailedStartsAreRecordedAsSuch) {
  ASSERT_NO_FATAL_FAILURE(listen_on_dev_log());
  for (std::string &variable : env_)
    if (variable.starts_with("PATH=")) variable = "PATH=" + bin_;
  ASSERT_EQ(unlink((bin_ + "/fernwatchviewer").c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(expect_one_record("viewer-failed https://www.example.com:8443"));
  ASSERT_EQ(unlink((bin_ + "/firefox").c_str()), 0);
  url_ = kListedUrl;
  write_common_whitelist("www.example.com:8443/*\n");
  ASSERT_NO_FATAL_FAILURE(expect_one_record(
      "local-failed https://www.example.com:8443 by /etc/webrelay/URL_Whitelist.txt:1 sha256:" +
      fwhub::whitelist::short_sha256("www.example.com:8443/*\n")));
}

TEST_F(AuditTest, AuditOffInRootsFileWritesNoRecord) {
  ASSERT_NO_FATAL_FAILURE(listen_on_dev_log());
  ASSERT_NO_FATAL_FAILURE(write_setting("# no decision record\nAudit=off\n", 0644, 0));
  const e2e::RunResult run = run_webrelay({url_});
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.output, Not(HasSubstr("webrelay.conf"))) << "read without progress lines";
  EXPECT_THAT(run.output, Not(HasSubstr("Audit")));
  EXPECT_THAT(take_records(), testing::IsEmpty());
  EXPECT_EQ(wait_for_launches(1).at(0).program, "fernwatchviewer");
}

TEST_F(AuditTest, AuditOffThatOthersMayHaveWrittenDoesNotCount) {
  ASSERT_NO_FATAL_FAILURE(listen_on_dev_log());
  ASSERT_NO_FATAL_FAILURE(write_setting("Audit=off\n", 0664, 0));
  ASSERT_NO_FATAL_FAILURE(expect_one_record("started https://www.example.com:8443"));
  ASSERT_NO_FATAL_FAILURE(write_setting("Audit=off\n", 0644, testutil::kNobodyUid));
  ASSERT_NO_FATAL_FAILURE(expect_one_record("started https://www.example.com:8443"));
}

TEST_F(AuditTest, UnreachableLogChangesNothingOfTheRun) {
  write_common_whitelist("www.example.com:8443/*\n");
  const std::vector<std::string> addresses = {kListedUrl, url_};
  std::vector<e2e::RunResult> heard;
  {
    ASSERT_NO_FATAL_FAILURE(listen_on_dev_log());
    for (const std::string &address : addresses) heard.push_back(run_webrelay({address}));
    EXPECT_EQ(take_records().size(), addresses.size());
    log_.reset();
    ASSERT_EQ(unlink(kDevLog), 0);
  }
  // No /dev/log at all, then one that nobody reads any more.
  for (const bool stale : {false, true}) {
    if (stale) {
      ASSERT_NO_FATAL_FAILURE(listen_on_dev_log());
      log_.reset();
    }
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      const e2e::RunResult run = run_webrelay({addresses[i]});
      EXPECT_TRUE(run.exited);
      EXPECT_EQ(run.status, heard[i].status) << addresses[i] << (stale ? " (stale log)" : "");
      EXPECT_EQ(run.output, heard[i].output) << addresses[i] << (stale ? " (stale log)" : "");
      EXPECT_EQ(run.errors, heard[i].errors) << addresses[i] << (stale ? " (stale log)" : "");
    }
  }
  // Both programs started in every run.
  EXPECT_EQ(wait_for_launches(6).size(), 6u);
}

}  // namespace
