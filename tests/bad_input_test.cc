// Whitelist files as a hostile or careless desktop leaves them: each gives a
// defined answer, without a crash or a memory error (the asan-ubsan preset
// runs these too).
#include <gtest/gtest.h>

#include <string>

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
    {"Binary", "\xff\xfe\x00\x01\x80*\x1b[0m\x7f\n\xc3\x28\n"s,
     "https://example.com", 0},
    {"BinaryWildcard", "\xff\xfe\x00\x01\n*\n"s, "https://example.com", 1},
    {"InvalidUtf8Entry", "ex\xc3\x28mple.com/*\n", "https://ex\xc3\x28mple.com/\xff", 1},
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
  const std::string output =
      capture_stdout([&] { EXPECT_EQ(is_in_url_whitelist("https://example.com", dir.path().c_str()), 0); });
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

}  // namespace
