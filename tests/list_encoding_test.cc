// A list saved as UTF-16 or UTF-32 takes no part: the library judges its
// first bytes, the decision refuses it, and status names the reason.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "decision.h"
#include "handles.h"
#include "list_encoding.h"
#include "status.h"
#include "test_util.h"

namespace {

using fwhub::ListEncoding;
using testutil::TempDir;
using testutil::write_file;
namespace whitelist = fwhub::whitelist;

// text as UTF-16 or UTF-32 with the byte order given, each ASCII character
// widened; mark puts the byte-order mark in front.
std::string widened(const std::string &text, int width, bool big_end, bool mark) {
  std::string saved;
  const auto add = [&](unsigned value) {
    for (int i = 0; i < width; ++i) {
      const int shift = 8 * (big_end ? width - 1 - i : i);
      saved += static_cast<char>((value >> shift) & 0xff);
    }
  };
  if (mark) add(0xfeff);
  for (const char c : text) add(static_cast<unsigned char>(c));
  return saved;
}

struct EncodingCase {
  const char *name;
  std::string head;
  ListEncoding encoding;
};

void PrintTo(const EncodingCase &c, std::ostream *out) { *out << c.name; }

const std::string kList = "# sites\r\n*.example.com/*\r\nintranet.corp\r\n";

const EncodingCase kEncodingCases[] = {
    {"Ascii", kList, ListEncoding::kText},
    {"Empty", "", ListEncoding::kText},
    {"Utf8WithByteOrderMark", "\xef\xbb\xbf" + kList, ListEncoding::kText},
    {"Utf8Text", "# Bücher\nbücher.example/*\n", ListEncoding::kText},
    {"Utf16LittleEnd", widened(kList, 2, false, true), ListEncoding::kUtf16},
    {"Utf16BigEnd", widened(kList, 2, true, true), ListEncoding::kUtf16},
    {"Utf16MarkAlone", "\xff\xfe", ListEncoding::kUtf16},
    {"Utf32LittleEnd", widened(kList, 4, false, true), ListEncoding::kUtf32},
    {"Utf32BigEnd", widened(kList, 4, true, true), ListEncoding::kUtf32},
    {"Utf16WithoutMark", widened(kList, 2, false, false), ListEncoding::kMostlyNul},
    {"Utf16BigEndWithoutMark", widened(kList, 2, true, false), ListEncoding::kMostlyNul},
    {"Utf32WithoutMark", widened(kList, 4, false, false), ListEncoding::kMostlyNul},
    // A quarter of NUL bytes is the bound.
    {"AQuarterNul", "abc" + std::string(1, '\0'), ListEncoding::kMostlyNul},
    {"LessThanAQuarterNul", "abcd" + std::string(1, '\0'), ListEncoding::kText},
    {"OneNulInAList", kList + std::string(1, '\0') + "evil.net\n", ListEncoding::kText},
    // Only the first 4096 bytes are judged.
    {"NulBehindTheSample", std::string(4096, 'a') + std::string(4096, '\0'), ListEncoding::kText},
    {"NulInTheSample", std::string(3072, 'a') + std::string(4096, '\0'), ListEncoding::kMostlyNul},
};

class EncodingTest : public testing::TestWithParam<EncodingCase> {};

TEST_P(EncodingTest, JudgesTheFirstBytesOfTheOpenedList) {
  const EncodingCase &c = GetParam();
  EXPECT_EQ(fwhub::judge_list_bytes(c.head), c.encoding);
  TempDir dir;
  const std::string path = dir.file("list.txt");
  ASSERT_NO_FATAL_FAILURE(write_file(path, c.head));
  const fwhub::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  // Judged from the start of the file, whatever has been read of it, and
  // without moving the descriptor.
  char first[3];
  const ssize_t before = read(fd.get(), first, sizeof first);
  EXPECT_EQ(fwhub::judge_list_encoding(fd.get()), c.encoding);
  EXPECT_EQ(lseek(fd.get(), 0, SEEK_CUR), before);
}

INSTANTIATE_TEST_SUITE_P(All, EncodingTest, testing::ValuesIn(kEncodingCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Encoding, EachFaultSaysWhatToDo) {
  EXPECT_EQ(fwhub::encoding_fault(ListEncoding::kText), "");
  for (const ListEncoding e :
       {ListEncoding::kUtf16, ListEncoding::kUtf32, ListEncoding::kMostlyNul})
    EXPECT_TRUE(fwhub::encoding_fault(e).ends_with("; save it as UTF-8"));
}

// "*" as its first line, then NUL bytes: read as it is, the list would open
// every address locally.
const std::string kStarAndNul = "*\n" + std::string(64, '\0');

// The decision: a list so saved takes no part, whether it is one that
// webrelay trusts or one named to the tool; the same list in UTF-8 decides.
TEST(Encoding, AListSoSavedTakesNoPartInTheDecision) {
  TempDir dir;
  const std::string path = dir.file("URL_Whitelist.txt");
  struct Case {
    std::string content;
    bool local;
    const char *refusal;  // the end of the refusal, or "" where the list is read
  };
  const Case cases[] = {
      {"*\n", true, ""},
      {kStarAndNul, false,
       "is mostly NUL bytes, as UTF-16 or UTF-32 without a byte-order mark "
       "is, in which no entry matches as written; save it as UTF-8"},
      {widened("*\n", 2, false, true), false,
       "is saved as UTF-16, in which no entry matches as written; save it as UTF-8"},
      {widened("*\n", 4, true, true), false,
       "is saved as UTF-32, in which no entry matches as written; save it as UTF-8"},
  };
  for (const Case &c : cases) {
    ASSERT_NO_FATAL_FAILURE(write_file(path, c.content));
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    for (const bool trusted : {false, true}) {
      SCOPED_TRACE(testing::PrintToString(c.content) + (trusted ? " trusted" : " named"));
      whitelist::List list{whitelist::ListRole::kOnly, path};
      if (trusted)
        list = {whitelist::ListRole::kIndividual, path,
                whitelist::Trust{dir.path(), fwhub::ListOwners::kUserOrRoot}};
      const whitelist::Decision d = whitelist::decide("https://www.example.com/", {list});
      EXPECT_EQ(d.local(), c.local);
      if (*c.refusal == '\0') {
        EXPECT_EQ(d.lists[0].status, whitelist::ListStatus::kMatched);
        continue;
      }
      EXPECT_EQ(d.lists[0].status, whitelist::ListStatus::kRefused);
      EXPECT_EQ(d.lists[0].refusal, path + " " + c.refusal);
      // status agrees: the same list takes no part, for the same reason.
      const webrelay::whitelist_tool::ListState state = webrelay::whitelist_tool::list_state(list);
      EXPECT_FALSE(state.takes_part);
      EXPECT_TRUE(state.exists);
      EXPECT_EQ(state.reason, d.lists[0].refusal);
      testutil::capture_stdout(
          [&] { EXPECT_EQ(webrelay::whitelist_tool::print_status({state}, stdout), 1); });
    }
  }
}

}  // namespace
