// Whitelist and configuration files, and environment variables, as a hostile
// or careless desktop leaves them: each gives a defined answer, without a
// crash or a memory error (the asan-ubsan preset runs these too).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "support.h"
#include "test_util.h"

namespace {

using testutil::capture_stdout;
using testutil::TempDir;
using testutil::write_file;
using namespace std::string_literals;

struct FileCase {
  const char *name;
  std::string content;
  std::string url;
  int expected;
};

std::string repeat(std::string_view text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

// A line of 1 MiB: read in pieces of 4094 bytes, each an entry of its own.
const std::string kMiB = std::string(4094 * 256, 'a') + std::string((1 << 20) - 4094 * 256, 'b');

const FileCase kFileCases[] = {
    {"Empty", "", "https://example.com", 0},
    {"OnlyLineEnds", "\n\r\n\n", "https://example.com", 0},
    {"NoFinalLineEnd", "other.org\nexample.com", "https://example.com", 1},
    // The line ends at its first CR: in a file with CR-only line ends, only
    // the first entry counts.
    {"CrOnlyFirstEntry", "example.com\rother.org\r", "https://example.com", 1},
    {"CrOnlyLaterEntry", "other.org\rexample.com\r", "https://example.com", 0},
    {"CrLf", "other.org\r\nexample.com\r\n", "https://example.com", 1},
    // A NUL ends what the reader sees of a line; the next line is read anew.
    {"NulEndsTheEntry", "example.com\0junk\n"s, "https://example.com", 1},
    {"NulBeforeTheEntry", "\0example.com\n"s, "https://example.com", 0},
    {"NulLineThenEntry", "\0\0\0\nexample.com\n"s, "https://example.com", 1},
    {"Binary", "\xff\xfe\x00\x01\x80*\x1b[0m\x7f\n\xc3\x28\n"s, "https://example.com", 0},
    {"BinaryWildcard", "\xff\xfe\x00\x01\n*\n"s, "https://example.com", 1},
    {"InvalidUtf8Entry", "example.com/\xc3\x28*\n", "https://example.com/\xc3\x28\xff", 1},
    // A browser rewrites a host of such bytes: never local, whatever is listed.
    {"InvalidUtf8Host", "ex\xc3\x28mple.com/*\n", "https://ex\xc3\x28mple.com/\xff", 0},
    {"MiBLineNoMatch", kMiB + "\n", "https://example.com", 0},
    {"MiBLineLastPiece", kMiB + "\n", "https://" + std::string((1 << 20) - 4094 * 256, 'b'), 1},
    {"MiBLineThenEntry", kMiB + "\nexample.com\n", "https://example.com", 1},
    {"ManyComments", repeat("# example.com\n", 10000) + "example.com\n", "https://example.com", 1},
};

std::ostream &operator<<(std::ostream &out, const FileCase &c) { return out << c.name; }

class BadWhitelistFile : public testing::TestWithParam<FileCase> {};

TEST_P(BadWhitelistFile, GivesADefinedAnswer) {
  const FileCase &c = GetParam();
  TempDir dir;
  const std::string path = dir.file("URL_Whitelist.txt");
  ASSERT_NO_FATAL_FAILURE(write_file(path, c.content));
  int result = -1;
  capture_stdout([&] { result = is_in_url_whitelist(c.url.c_str(), path.c_str()); });
  EXPECT_EQ(result, c.expected);
}

INSTANTIATE_TEST_SUITE_P(All, BadWhitelistFile, testing::ValuesIn(kFileCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(BadWhitelistPath, ADirectoryListsNothing) {
  TempDir dir;
  // A directory opens for reading, and its reading ends at once.
  EXPECT_EQ(file_exists(dir.path().c_str()), 1);
  const std::string output = capture_stdout(
      [&] { EXPECT_EQ(is_in_url_whitelist("https://example.com", dir.path().c_str()), 0); });
  EXPECT_EQ(output.find("Read line"), std::string::npos);
}

TEST(BadWhitelistPath, APathOf64KiBListsNothing) {
  const std::string path = "/" + std::string(64 * 1024, 'p');
  EXPECT_EQ(file_exists(path.c_str()), 0);
  capture_stdout([&] { EXPECT_EQ(is_in_url_whitelist("https://example.com", path.c_str()), 0); });
}

TEST(BadUrl, AUrlOf64KiBIsComparedWhole) {
  TempDir dir;
  const std::string path = dir.file("URL_Whitelist.txt");
  ASSERT_NO_FATAL_FAILURE(write_file(path, "example.com/*\n"));
  const std::string url = "https://example.com/" + std::string(64 * 1024, 'x');
  const std::string other = "https://example.org/" + std::string(64 * 1024, 'x');
  capture_stdout([&] {
    EXPECT_EQ(is_in_url_whitelist(url.c_str(), path.c_str()), 1);
    EXPECT_EQ(is_in_url_whitelist(other.c_str(), path.c_str()), 0);
  });
}

// ---- Configuration files ----------------------------------------------------

struct ConfigCase {
  const char *name;
  std::string content;
  std::optional<std::string> expected;  // the value of ServerName
};

std::ostream &operator<<(std::ostream &out, const ConfigCase &c) { return out << c.name; }

const ConfigCase kConfigCases[] = {
    {"Empty", "", std::nullopt},
    {"NoFinalLineEnd", "Host = h\nServerName = s", "s"},
    {"CrOnlyLineEnds", "Host = h\rServerName = s\r", std::nullopt},  // one line: Host
    {"CrOnlyFirstLine", "ServerName = s\rHost = h\r", "s"},
    {"NulInsideTheKey", "Server\0Name = s\n"s, std::nullopt},
    {"NulEndsTheValue", "ServerName = s\0junk\n"s, "s"},
    {"NulLineThenSetting", "\0\0=\0\nServerName = s\n"s, "s"},
    {"Binary",
     "\x7f"
     "ELF\x02\x01\0=\xff\n\xfe=\x80\nServerName = s\n"s,
     "s"},
    {"MiBLineWithoutEquals", std::string(1 << 20, 'x') + "\nServerName = s\n", "s"},
    // The first piece of the line holds the setting; the value is cut with it.
    {"MiBValue", "ServerName = " + std::string(1 << 20, 'v') + "\n", std::string(4094 - 13, 'v')},
};

class BadConfigFile : public testing::TestWithParam<ConfigCase> {};

TEST_P(BadConfigFile, GivesADefinedValue) {
  const ConfigCase &c = GetParam();
  TempDir dir;
  const std::string path = dir.file("fwhub.vnc");
  ASSERT_NO_FATAL_FAILURE(write_file(path, c.content));
  char *value = nullptr;
  capture_stdout([&] { value = get_config_value_from_file("ServerName", path.c_str()); });
  const std::optional<std::string> got =
      value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  std::free(value);
  EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(All, BadConfigFile, testing::ValuesIn(kConfigCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(BadConfigPath, ADirectoryHoldsNoKey) {
  TempDir dir;
  char *value = nullptr;
  const std::string output =
      capture_stdout([&] { value = get_config_value_from_file("ServerName", dir.path().c_str()); });
  EXPECT_EQ(value, nullptr);
  EXPECT_NE(output.find("Couldn't find key.\n"), std::string::npos);
}

// ---- Environment variables of 64 KiB --------------------------------------

TEST(BadEnvironment, AHomeOf64KiBHasNoUserConfiguration) {
  const std::string home = "/" + std::string(64 * 1024, 'h');
  const auto child = testutil::run_in_child([&] {
    testutil::ScopedEnv env("HOME", home.c_str());
    std::exit(get_user_config_path() == nullptr ? 0 : 1);
  });
  ASSERT_TRUE(child.exited);
  EXPECT_EQ(child.status, 0);
}

TEST(BadEnvironment, AnAppdataOf64KiBEndsWithTheDirectoryMessage) {
  const std::string appdata = "/" + std::string(64 * 1024, 'a');
  const auto child = testutil::run_in_child([&] {
    testutil::ScopedEnv env("APPDATA", appdata.c_str());
    get_appdata_path();
  });
  ASSERT_TRUE(child.exited);
  // The path is too long to make: the error number of that failure.
  EXPECT_EQ(child.status, ENAMETOOLONG);
  EXPECT_EQ(child.output,
            "Scherwiegender Fehler: Die Erstellung des vnc-Unterverzeichnisses in %APPDATA% ist "
            "fehlgeschlagen.");
}

}  // namespace
