// The configuration file format and the lookups built on it.
//
// Lookups keep their results in process-wide slots, one of which (the server
// name) is never released, so every lookup scenario runs in a child process
// of its own. The system file "/etc/fwhub.cfg" is only ever provided inside a
// private mount namespace of such a child; the machine's /etc is not written.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "support.h"
#include "test_util.h"

namespace {

using testutil::capture_stdout;
using testutil::ChildResult;
using testutil::run_in_child;
using testutil::TempDir;
using testutil::write_file;

constexpr char kSystemConfig[] = "/etc/fwhub.cfg";

// Maps null to "(null)" so printf never gets a null for %s and expected outputs can spell absence.
const char *shown(const char *s) { return s != nullptr ? s : "(null)"; }

// ---- One line: config_line_value, then config_line_key --------------------

struct LineCase {
  const char *line;
  // Null also means key is null and the line must come back unchanged.
  const char *value;  // null: no "="
  const char *key;
};

// The cases show that the value loses its spaces, CR and LF, and a CR inside it ends it ("k =
// a\rb" gives "a"). Tabs are kept at either end of the key and the value, so "\tk\t" stays the
// key.
const LineCase kLineCases[] = {
    {"no setting here", nullptr, nullptr},
    {"", nullptr, nullptr},
    {"  ServerName  =  my host  \r\n", "my host", "ServerName"},
    {"k=", "", "k"},
    {"k =    \n", "", "k"},
    {"=v", "v", ""},
    {"   =   ", "", ""},
    {"k = a=b", "a=b", "k"},
    {"\tk\t= v\t\n", "v\t", "\tk\t"},  // only spaces are trimmed
    {"k = a\rb", "a", "k"},
    {"Server Name = a b", "a b", "Server Name"},
};

// Lets gtest print the raw line of a failing case instead of its bytes.
std::ostream &operator<<(std::ostream &out, const LineCase &c) {
  return out << "'" << c.line << "'";
}

class ConfigLineTest : public testing::TestWithParam<LineCase> {};

// The value is cut first and the key second, on one writable copy of the line, so the pointers the
// two calls return both land inside buffer.
TEST_P(ConfigLineTest, CutsValueThenKeyInPlace) {
  const LineCase &c = GetParam();
  std::string buffer(c.line);
  char *const line = buffer.data();
  const char *value = config_line_value(line);
  const char *key = config_line_key(line);
  if (c.value == nullptr) {
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(key, nullptr);
    // Without "=", neither call may write into the caller's line.
    EXPECT_EQ(buffer, c.line);
    return;
  }
  ASSERT_NE(value, nullptr);
  ASSERT_NE(key, nullptr);
  EXPECT_STREQ(value, c.value);
  EXPECT_STREQ(key, c.key);
  // Both point into the caller's line (an empty value may sit on its NUL).
  EXPECT_TRUE(value >= line && value <= line + buffer.size());
  // An empty key, as in "=v", may likewise sit on a NUL written where the "=" or a space was.
  EXPECT_TRUE(key >= line && key <= line + buffer.size());
}

INSTANTIATE_TEST_SUITE_P(All, ConfigLineTest, testing::ValuesIn(kLineCases));

// ---- One file: get_config_value_from_file -------------------------------

struct FileCase {
  const char *name;
  std::string content;
  const char *key;
  // The value may be empty only when an expected empty string is spelled out; none of the cases
  // does.
  std::optional<std::string> expected;  // nullopt: not found
};

// The long-line cases rest on 4094-byte pieces. 4094 x's fill one piece, so "ServerName = tail"
// starts the next piece as its own line. With 4093 x's, the "S" ends the first piece, so the
// second piece reads "erverName = y". "ServerName = " is 13 bytes, so a 5000-byte value keeps 4094
// - 13 = 4081 v's. 13 + 4080 + a line feed makes exactly 4094, so "Host = h" starts a fresh piece.
const FileCase kFileCases[] = {
    {"TrimsSpacesAndCrLf", "  ServerName  =  my host  \r\n", "ServerName", "my host"},
    {"KeyCaseIgnored", "ServerName=x\n", "servername", "x"},
    {"EqualsInValue", "ServerName = a=b\n", "ServerName", "a=b"},
    {"EmptyValuesPassedOver", "ServerName =\nServerName =   \r\nServerName = later\n", "ServerName",
     "later"},
    {"TabBeforeKeyMakesAnotherKey", "\tServerName = x\n", "ServerName", std::nullopt},
    {"TabAtValueEndKept", "ServerName = x\t\n", "ServerName", "x\t"},
    {"HashLineHoldsNoSetting", "# ServerName = x\n#ServerName=y\n", "ServerName", std::nullopt},
    {"FirstMatchWins", "ServerName = first\nServerName = second\n", "ServerName", "first"},
    // A key is the whole key: neither one that begins with it nor its start.
    {"LongerKeyIsAnotherKey", "HostAlias = alias\nHost = h\n", "Host", "h"},
    {"ShorterKeyIsAnotherKey", "Host = h\nHostAlias = alias\n", "HostAlias", "alias"},
    {"OtherLinesPassedOver", "junk\n= orphan\nHost = h\nServerName\nServerName = y", "ServerName",
     "y"},
    {"InnerSpacesOfKeyKept", "Server Name = x\nServerName = y\n", "Server Name", "x"},
    {"NonAsciiComparedExactly",
     "Schl\xC3\x9C"
     "ssel = x\n",
     "schl\xC3\xBC"
     "ssel",
     std::nullopt},
    {"AsciiFoldedAroundNonAscii",
     "Schl\xC3\x9C"
     "ssel = x\n",
     "SCHL\xC3\x9C"
     "SSEL",
     "x"},
    {"EmptyFile", "", "ServerName", std::nullopt},
    // One read takes at most 4094 bytes; the rest is a line of its own.
    {"RestOfLongLineIsALine", std::string(4094, 'x') + "ServerName = tail\n", "ServerName", "tail"},
    {"PieceEndsInsideKey", std::string(4093, 'x') + "ServerName = y\n", "ServerName", std::nullopt},
    {"PieceRestHasItsOwnKey", std::string(4093, 'x') + "ServerName = y\n", "erverName", "y"},
    {"LongValueCutAtPieceEnd", "ServerName = " + std::string(5000, 'v') + "\n", "ServerName",
     std::string(4094 - 13, 'v')},
    {"FullPieceWithLineFeed", "ServerName = " + std::string(4080, 'v') + "\nHost = h\n", "Host",
     "h"},
};

// The name is also the test's name, through the generator passed to INSTANTIATE_TEST_SUITE_P
// below.
std::ostream &operator<<(std::ostream &out, const FileCase &c) { return out << c.name; }

class ConfigFileTest : public testing::TestWithParam<FileCase> {};

// Checks the returned value and the exact messages printed while looking.
TEST_P(ConfigFileTest, FindsTheValueAndSaysSo) {
  const FileCase &c = GetParam();
  TempDir dir;
  const std::string path = dir.file("fwhub.cfg");
  ASSERT_NO_FATAL_FAILURE(write_file(path, c.content));
  char *value = nullptr;
  // get_config_value_from_file prints its progress to stdout; the capture holds both the "Looking
  // for" line and the verdict.
  const std::string output =
      capture_stdout([&] { value = get_config_value_from_file(c.key, path.c_str()); });
  std::string expected_output =
      "Looking for key '" + std::string(c.key) + "' in config file '" + path + "'\n";
  if (c.expected) {
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::string(value), *c.expected);
    // The key as the caller spelled it.
    expected_output += "I found the key '" + std::string(c.key) + "': '" + *c.expected + "'\n";
  } else {
    // Streaming value shows the unexpected string if one came back.
    EXPECT_EQ(value, nullptr) << value;
    expected_output += "Couldn't find key.\n";
  }
  EXPECT_EQ(output, expected_output);
  // The value is a heap copy the caller owns; free of null does nothing on the not-found path.
  std::free(value);
}

// gtest takes these names as test names, so each case name must be unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(All, ConfigFileTest, testing::ValuesIn(kFileCases),
                         [](const testing::TestParamInfo<FileCase> &info) {
                           return std::string(info.param.name);
                         });

// An unopenable file prints no "Looking for" line, only the not-found verdict.
TEST(ConfigFile, MissingFileSaysOnlyThatTheKeyWasNotFound) {
  TempDir dir;
  const std::string path = dir.file("absent.cfg");
  char *value = nullptr;
  const std::string output =
      capture_stdout([&] { value = get_config_value_from_file("ServerName", path.c_str()); });
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(output, "Couldn't find key.\n");
}

// ---- Lookups: per-user file, system file, cached answers --------------------

bool real_system_config_exists() { return access(kSystemConfig, F_OK) == 0; }

// fclose runs even after a short write, so the FILE is never leaked. The result is true only if
// every byte was written and the close succeeded. The "e" mode flag, a glibc extension, opens with
// close-on-exec.
bool write_plain(const std::string &path, const std::string &content) {
  FILE *file = std::fopen(path.c_str(), "we");
  if (file == nullptr) return false;
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  return std::fclose(file) == 0 && written;
}

// In a child: makes /etc/fwhub.cfg hold content (or be absent for null)
// inside a private mount namespace. An existing file is covered by a bind
// mount or hidden in a private overlay; a missing one is created in the
// overlay. The machine's /etc never changes.
bool place_system_config(const char *content, const std::string &scratch) {
  // Checked before any namespace is entered, so it reflects the machine's own /etc.
  const bool exists = real_system_config_exists();
  if (content == nullptr) {
    if (!exists) return true;
    return testutil::enter_private_etc_webrelay() && unlink(kSystemConfig) == 0;
  }
  if (exists) {
    // The scratch file gets the content and is bind-mounted over the real file, so reads of
    // kSystemConfig see it.
    return testutil::enter_private_tmp() && write_plain(scratch, content) &&
           testutil::bind_mount(scratch, kSystemConfig);
  }
  return testutil::enter_private_etc_webrelay() && write_plain(kSystemConfig, content);
}

// Exit status a child uses when it could not place the system file, so run() can tell setup
// failures from test failures.
constexpr int kSetupFailed = 90;

class ConfigLookup : public testing::Test {
 protected:
  void SetUp() override {
    // Hiding a real system file takes a private namespace.
    if (real_system_config_exists() && !testutil::can_use_mount_namespace())
      GTEST_SKIP() << "needs root: " << kSystemConfig << " exists and must be hidden";
    // The per-user file the lookups are expected to choose when HOME is set.
    user_file_ = home_.path() + "/.vnc/fwhub.vnc";
  }

  void write_user_config(const std::string &content) {
    // mkdir fails harmlessly when .vnc already exists; write_file then reports any real failure.
    mkdir((home_.path() + "/.vnc").c_str(), 0700);
    ASSERT_NO_FATAL_FAILURE(write_file(user_file_, content));
  }

  // Runs body in a child with HOME at the test's home directory and the
  // system file holding system_config (absent for null); returns its output.
  std::string run(const std::function<void()> &body, const char *system_config = nullptr) {
    // Copied before the fork so the child's lambda reads plain strings rather than fixture
    // members.
    const std::string home = home_.path();
    const std::string scratch = scratch_.file("system.cfg");
    // Recorded to prove afterwards that the child's namespace changes did not reach the machine's
    // /etc.
    const bool existed = real_system_config_exists();
    const ChildResult child = run_in_child([&] {
      // _Exit skips atexit handlers and static destructors, so a failed setup does nothing in the
      // child beyond ending it.
      if (!place_system_config(system_config, scratch)) std::_Exit(kSetupFailed);
      // HOME is overwritten (third argument 1) so the user path points at this test's directory.
      setenv("HOME", home.c_str(), 1);
      body();
    });
    EXPECT_TRUE(child.exited) << "signal " << child.signal;
    // A status of kSetupFailed is named in the failure so it is not read as a wrong result.
    EXPECT_EQ(child.status, 0) << (child.status == kSetupFailed ? "private namespace failed" : "");
    EXPECT_EQ(real_system_config_exists(), existed)
        << "the machine's " << kSystemConfig << " changed";
    return child.output;
  }

  // These helpers spell the two messages get_config_value_from_file prints, with the key as the
  // caller passed it.
  std::string looking(const char *key, const std::string &path) const {
    return "Looking for key '" + std::string(key) + "' in config file '" + path + "'\n";
  }
  std::string found(const char *key, const char *value) const {
    return "I found the key '" + std::string(key) + "': '" + value + "'\n";
  }

  TempDir home_;
  TempDir scratch_;
  std::string user_file_;
};

// The system file is provided in a private mount namespace: root only.
class SystemConfigLookup : public ConfigLookup {
 protected:
  // Skips even when no system file exists, because these tests must create one, and only a private
  // namespace allows that.
  void SetUp() override {
    if (!testutil::can_use_mount_namespace())
      GTEST_SKIP() << "needs root for a private mount namespace over " << kSystemConfig;
    ConfigLookup::SetUp();
  }
};

// Frees value after printing; a null value prints "(null)" and the free does nothing.
void print_value(const char *label, char *value) {
  std::printf("%s => %s\n", label, shown(value));
  std::free(value);
}

// With neither file present, both path getters give null and get_config_value prints its own "did
// not find" line instead of any "Looking for" line.
TEST_F(ConfigLookup, NeitherFileSaysSoAndGivesNull) {
  const std::string output = run([] {
    std::printf("user %s system %s\n", shown(get_user_config_path()),
                shown(get_system_config_path()));
    print_value("ServerName", get_config_value("ServerName"));
  });
  EXPECT_EQ(output,
            "user (null) system (null)\n"
            "I did not find the fwhub config file.\n"
            "ServerName => (null)\n");
}

TEST_F(ConfigLookup, UserFileAloneAnswers) {
  write_user_config("ServerName = user.example\n");
  // The lower-case key is echoed as given, and still matches "ServerName".
  const std::string output = run([] { print_value("servername", get_config_value("servername")); });
  EXPECT_EQ(output, looking("servername", user_file_) + found("servername", "user.example") +
                        "servername => user.example\n");
}

TEST_F(SystemConfigLookup, SystemFileAnswersWithoutUserFile) {
  const std::string output = run(
      [] {
        std::printf("system %s\n", shown(get_system_config_path()));
        print_value("Host", get_config_value("Host"));
      },
      "Host = system.example\n");
  EXPECT_EQ(output, std::string("system /etc/fwhub.cfg\n") + looking("Host", kSystemConfig) +
                        found("Host", "system.example") + "Host => system.example\n");
}

// Once the user file exists, the system file is never opened, even though only it holds the key.
TEST_F(SystemConfigLookup, UserFileHidesSystemFileEvenWithoutTheKey) {
  write_user_config("Host = user.example\n");
  const std::string output = run([] { print_value("ServerName", get_config_value("ServerName")); },
                                 "ServerName = system.example\n");
  EXPECT_EQ(output,
            looking("ServerName", user_file_) + "Couldn't find key.\n" + "ServerName => (null)\n");
}

// Without HOME there is no user path, so the system file answers despite the user file on disk.
TEST_F(SystemConfigLookup, WithoutHomeOnlyTheSystemFileCounts) {
  write_user_config("ServerName = user.example\n");
  const std::string output = run(
      [] {
        unsetenv("HOME");
        std::printf("user %s\n", shown(get_user_config_path()));
        print_value("ServerName", get_config_value("ServerName"));
      },
      "ServerName = system.example\n");
  EXPECT_EQ(output, "user (null)\n" + looking("ServerName", kSystemConfig) +
                        found("ServerName", "system.example") + "ServerName => system.example\n");
}

TEST_F(ConfigLookup, WithoutHomeAndSystemFileNothingIsFound) {
  write_user_config("ServerName = user.example\n");
  const std::string output = run([] {
    unsetenv("HOME");
    print_value("ServerName", get_config_value("ServerName"));
  });
  EXPECT_EQ(output, "I did not find the fwhub config file.\nServerName => (null)\n");
}

// Two calls must return two distinct heap strings, each of which the caller frees.
TEST_F(ConfigLookup, EveryCallGivesAFreshCopy) {
  write_user_config("ServerName = s\n");
  const std::string output = run([] {
    char *first = get_config_value("ServerName");
    char *second = get_config_value("ServerName");
    std::printf("distinct %d\n", first != nullptr && second != nullptr && first != second);
    std::free(first);
    std::free(second);
  });
  EXPECT_NE(output.find("distinct 1\n"), std::string::npos) << output;
}

struct AdCase {
  const char *security_types;  // null: no such line
  int expected;
};

// "KRB5" and "Krb" both count, so the search for "krb" ignores case. "k r b" does not count, and a
// missing SecurityTypes line gives 0.
const AdCase kAdCases[] = {
    {"VncAuth,KRB5", 1}, {"Krb", 1}, {"VncAuth,Plain", 0}, {"k r b", 0}, {nullptr, 0},
};

std::ostream &operator<<(std::ostream &out, const AdCase &c) {
  return out << "SecurityTypes " << shown(c.security_types);
}

class AdInstallationTest : public ConfigLookup, public testing::WithParamInterface<AdCase> {};

// The "AD=" line appears only when SecurityTypes was found; the final "=>" line always shows the
// return value.
TEST_P(AdInstallationTest, LooksForKrbInSecurityTypes) {
  const AdCase &c = GetParam();
  write_user_config(c.security_types != nullptr
                        ? "ServerName = s\nSecurityTypes = " + std::string(c.security_types) + "\n"
                        : "ServerName = s\n");
  const std::string output = run([] { std::printf("=> %d\n", is_ad_installation()); });
  std::string expected = "Checking if is it is an AD installation (SecurityTypes=*krb*)\n" +
                         looking("SecurityTypes", user_file_);
  if (c.security_types != nullptr) {
    expected +=
        found("SecurityTypes", c.security_types) + "AD=" + std::to_string(c.expected) + "\n";
  } else {
    expected += "Couldn't find key.\n";  // and no "AD=" line
  }
  expected += "=> " + std::to_string(c.expected) + "\n";
  EXPECT_EQ(output, expected);
}

INSTANTIATE_TEST_SUITE_P(All, AdInstallationTest, testing::ValuesIn(kAdCases));

// With no config file at all, the check prints no "Looking for" line and answers 0.
TEST_F(ConfigLookup, AdInstallationWithoutConfigIsNo) {
  const std::string output = run([] { std::printf("=> %d\n", is_ad_installation()); });
  EXPECT_EQ(output,
            "Checking if is it is an AD installation (SecurityTypes=*krb*)\n"
            "I did not find the fwhub config file.\n"
            "=> 0\n");
}

struct NameCase {
  const char *content;
  const char *server_name;
  const char *krb_host_name;
};

// Read together, the cases give the orders tried: the server name tries ServerName, then Host,
// then KrbHostName. The Kerberos host name tries KrbHostName, then ServerName, then Host. If none
// of the keys is set, both give null.
const NameCase kNameCases[] = {
    {"Host = h\nServerName = s\nKrbHostName = k\n", "s", "k"},
    {"Host = h\nKrbHostName = k\n", "h", "k"},
    {"KrbHostName = k\n", "k", "k"},
    {"Host = h\n", "h", "h"},
    {"Host = h\nServerName = s\n", "s", "s"},
    {"Other = o\n", nullptr, nullptr},
};

std::ostream &operator<<(std::ostream &out, const NameCase &c) {
  return out << "'" << c.content << "'";
}

class HostNameOrderTest : public ConfigLookup, public testing::WithParamInterface<NameCase> {};

TEST_P(HostNameOrderTest, TriesTheKeysInTheirOrder) {
  const NameCase &c = GetParam();
  write_user_config(c.content);
  const std::string output = run([] {
    std::printf("server => %s\n", shown(get_server_name()));
    std::printf("krb => %s\n", shown(get_krb_host_name()));
  });
  EXPECT_NE(output.find(std::string("server => ") + shown(c.server_name) + "\n"), std::string::npos)
      << output;
  EXPECT_NE(output.find(std::string("krb => ") + shown(c.krb_host_name) + "\n"), std::string::npos)
      << output;
}

INSTANTIATE_TEST_SUITE_P(All, HostNameOrderTest, testing::ValuesIn(kNameCases));

// Each key tried is its own lookup, printing its own "Looking for" line and verdict in order until
// one is found.
TEST_F(ConfigLookup, EachKeyTriedIsAFullLookup) {
  write_user_config("KrbHostName = kdc.example\n");
  const std::string server = run([] { std::printf("=> %s\n", shown(get_server_name())); });
  EXPECT_EQ(server, looking("ServerName", user_file_) + "Couldn't find key.\n" +
                        looking("Host", user_file_) + "Couldn't find key.\n" +
                        looking("KrbHostName", user_file_) + found("KrbHostName", "kdc.example") +
                        "=> kdc.example\n");
  const std::string krb = run([] { std::printf("=> %s\n", shown(get_krb_host_name())); });
  EXPECT_EQ(krb, looking("KrbHostName", user_file_) + found("KrbHostName", "kdc.example") +
                     "=> kdc.example\n");
}

// The file is rewritten before the cached calls, so unchanged pointers prove that nothing was
// re-read.
TEST_F(ConfigLookup, ServerNameOutlivesTheCacheWhileKrbHostNameIsLookedUpAfresh) {
  write_user_config("ServerName = old.example\n");
  const std::string new_config = "ServerName = new.example\n";
  const std::string path = user_file_;
  const std::string output = run([&] {
    const char *server = get_server_name();
    const char *krb = get_krb_host_name();
    write_plain(path, new_config);
    std::puts("-- cached");
    // Cached: no lookup, no output, the same pointers.
    std::printf("same %d %d\n", get_server_name() == server, get_krb_host_name() == krb);
    free_cached_values();
    std::puts("-- released");
    const char *server_after = get_server_name();
    std::printf("server same %d => %s\n", server_after == server, shown(server_after));
    std::printf("krb => %s\n", shown(get_krb_host_name()));
  });
  // Output before the marker comes from the first lookups and is not checked.
  const std::string tail = output.substr(output.find("-- cached\n"));
  // After the release, the server name keeps its old pointer and value, since its slot is never
  // released. The Kerberos name is looked up afresh, misses KrbHostName and falls back to the new
  // ServerName.
  EXPECT_EQ(tail,
            "-- cached\n"
            "same 1 1\n"
            "-- released\n"
            "server same 1 => old.example\n" +
                looking("KrbHostName", user_file_) + "Couldn't find key.\n" +
                looking("ServerName", user_file_) + found("ServerName", "new.example") +
                "krb => new.example\n");
}

// A null answer leaves no cached value, so the second call re-reads the file and finds the Host
// key added meanwhile.
TEST_F(ConfigLookup, NotFoundIsNotCached) {
  write_user_config("Other = o\n");
  const std::string path = user_file_;
  const std::string output = run([&] {
    std::printf("first => %s\n", shown(get_server_name()));
    write_plain(path, "Host = later.example\n");
    std::printf("second => %s\n", shown(get_server_name()));
  });
  EXPECT_NE(output.find("first => (null)\n"), std::string::npos) << output;
  EXPECT_NE(output.find("second => later.example\n"), std::string::npos) << output;
}

// The chosen user path stays cached after its file is deleted. The lookup then fails to open it,
// printing only "Couldn't find key." with no "Looking for" line. After the release the path is
// chosen again and, with the file gone, is null.
TEST_F(ConfigLookup, UserPathIsCachedUntilReleased) {
  write_user_config("ServerName = s\n");
  const std::string path = user_file_;
  const std::string output = run([&] {
    const char *cached = get_user_config_path();
    std::printf("path %s\n", shown(cached));
    std::remove(path.c_str());
    // Still chosen while cached: opening it fails.
    std::printf("same %d\n", get_user_config_path() == cached);
    print_value("ServerName", get_config_value("ServerName"));
    free_cached_values();
    std::printf("after release %s\n", shown(get_user_config_path()));
  });
  EXPECT_EQ(output, "path " + user_file_ +
                        "\n"
                        "same 1\n"
                        "Couldn't find key.\n"
                        "ServerName => (null)\n"
                        "after release (null)\n");
}

// Skipped when the machine has the file, since there it is covered by a bind mount and unlink
// cannot remove a mount point.
TEST_F(SystemConfigLookup, SystemPathIsCachedUntilReleased) {
  if (real_system_config_exists())
    GTEST_SKIP() << "a bind mount over the existing " << kSystemConfig << " cannot be removed";
  const std::string output = run(
      [] {
        // The first call caches the path, and the second must return the same pointer.
        const char *cached = get_system_config_path();
        std::printf("same %d\n", cached != nullptr && get_system_config_path() == cached);
        unlink(kSystemConfig);  // inside the private namespace only
        // The file is gone, yet the cached path is still returned until free_cached_values runs.
        std::printf("still %s\n", shown(get_system_config_path()));
        free_cached_values();
        std::printf("after release %s\n", shown(get_system_config_path()));
      },
      "ServerName = s\n");
  EXPECT_EQ(output, "same 1\nstill /etc/fwhub.cfg\nafter release (null)\n");
}

}  // namespace
