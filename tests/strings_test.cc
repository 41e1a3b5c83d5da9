// The string utilities of the library.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "handles.h"
#include "support.h"

namespace {

// A result string of the library, released with free().
using Owned = fwhub::CString;

const char *shown(const char *s) { return s != nullptr ? s : "(null)"; }

// ---- compare_pdf_suffix ------------------------------------------------

struct PdfCase {
  const char *name;
  int expected;
};

const PdfCase kPdfCases[] = {
    {"a.pdf", 0},    {".pdf", 0},
    {"pdf", -1},     {"", -1},
    {"a.PDF", -1},  // 'P' is the smaller byte
    {"a.txt", 1},    {"report.pdf.bak", -1},
    {"a.pd\xE4", 1},  // bytes compare unsigned: 0xE4 is above 'f'
    {"a.pdfx", 1},
};

std::ostream &operator<<(std::ostream &out, const PdfCase &c) {
  return out << "'" << c.name << "'";
}

class PdfSuffixTest : public testing::TestWithParam<PdfCase> {};

TEST_P(PdfSuffixTest, ComparesTheLastFourBytes) {
  EXPECT_EQ(compare_pdf_suffix(GetParam().name), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(All, PdfSuffixTest, testing::ValuesIn(kPdfCases));

// ---- hex_digit -----------------------------------------------------------

TEST(HexDigit, TakesTheLowFourBitsInLowerCase) {
  static const struct {
    int value;
    char expected;
  } kCases[] = {{0, '0'}, {9, '9'}, {10, 'a'}, {15, 'f'}, {0x3F, 'f'}, {0x49, '9'}, {-1, 'f'}};
  for (const auto &c : kCases) EXPECT_EQ(hex_digit(c.value), c.expected) << "value " << c.value;
}

// ---- url_encode ----------------------------------------------------------

struct EncodeCase {
  const char *text;
  const char *expected;
};

const EncodeCase kEncodeCases[] = {
    {"a b", "a+b"},
    {"-._~", "-._~"},
    {"/", "%2f"},
    {"\xE4", "%e4"},
    {"", ""},
    {"AZaz09", "AZaz09"},
    {"a+b=c&d?e", "a%2bb%3dc%26d%3fe"},
    {"\t\r\n\x7f", "%09%0d%0a%7f"},
    {"@[`{", "%40%5b%60%7b"},  // the neighbours of the letter ranges
    {"\xFF\x80", "%ff%80"},
};

std::ostream &operator<<(std::ostream &out, const EncodeCase &c) {
  return out << "'" << c.text << "'";
}

class UrlEncodeTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(UrlEncodeTest, EncodesEveryByteOutsideTheUnreservedSet) {
  const Owned encoded(url_encode(GetParam().text));
  ASSERT_NE(encoded.get(), nullptr);
  EXPECT_STREQ(encoded.get(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(All, UrlEncodeTest, testing::ValuesIn(kEncodeCases));

TEST(UrlEncode, WorstCaseFillsTheBufferExactly) {
  const std::string text(1000, '/');
  const Owned encoded(url_encode(text.c_str()));
  ASSERT_NE(encoded.get(), nullptr);
  EXPECT_EQ(std::strlen(encoded.get()), 3000u);
}

// ---- starts_with / ends_with ----------------------------------------------

struct AffixCase {
  const char *text;
  const char *affix;
  int starts;
  int ends;
};

const AffixCase kAffixCases[] = {
    {"file.pdf", "file", 1, 0},
    {"file.pdf", ".pdf", 0, 1},
    {"file.PDF", ".pdf", 0, 0},
    {"file.pdf", "File", 0, 0},
    {"abc", "", 1, 1},
    {"", "", 1, 1},
    {"", "a", 0, 0},
    {"ab", "abc", 0, 0},  // the affix is longer than the text
    {"abc", "abc", 1, 1},
    {"aXa", "a", 1, 1},
};

std::ostream &operator<<(std::ostream &out, const AffixCase &c) {
  return out << "'" << c.text << "', '" << c.affix << "'";
}

class AffixTest : public testing::TestWithParam<AffixCase> {};

TEST_P(AffixTest, ComparesCaseSensitively) {
  const AffixCase &c = GetParam();
  EXPECT_EQ(starts_with(c.text, c.affix), c.starts);
  EXPECT_EQ(ends_with(c.text, c.affix), c.ends);
}

INSTANTIATE_TEST_SUITE_P(All, AffixTest, testing::ValuesIn(kAffixCases));

// ---- find_substring_nocase ------------------------------------------------

struct FindCase {
  const char *haystack;
  const char *needle;
  long offset;  // -1 for null
};

const FindCase kFindCases[] = {
    {"Negotiate,KRB5", "krb", 10},
    {"krb", "krbx", -1},
    {"", "", 0},
    {"abc", "", 0},
    {"", "a", -1},
    {"aab", "ab", 1},  // a partial match at 0 does not hide the one at 1
    {"xKrB", "kRb", 1},
    {"krb krb", "KRB", 0},   // the first position wins
    {"\xC4x", "\xE4X", -1},  // bytes outside ASCII have no case
    {"a[b", "A{B", -1},      // '[' and '{' are not a case pair
    {"ab", "b", 1},
};

std::ostream &operator<<(std::ostream &out, const FindCase &c) {
  return out << "'" << c.haystack << "', '" << c.needle << "'";
}

class FindNocaseTest : public testing::TestWithParam<FindCase> {};

TEST_P(FindNocaseTest, FindsTheFirstMatchIgnoringAsciiCase) {
  const FindCase &c = GetParam();
  const char *found = find_substring_nocase(c.haystack, c.needle);
  if (c.offset < 0) {
    EXPECT_EQ(found, nullptr);
  } else {
    EXPECT_EQ(found, c.haystack + c.offset);
  }
}

INSTANTIATE_TEST_SUITE_P(All, FindNocaseTest, testing::ValuesIn(kFindCases));

// ---- join_strings -----------------------------------------------------------

TEST(JoinStrings, GivesAFreshConcatenation) {
  static const struct {
    const char *first;
    const char *second;
    const char *expected;
  } kCases[] = {
      {"", "", ""}, {"ab", "", "ab"}, {"", "cd", "cd"}, {"C:\\dir", "\\x.exe", "C:\\dir\\x.exe"}};
  for (const auto &c : kCases) {
    const Owned joined(join_strings(c.first, c.second));
    ASSERT_NE(joined.get(), nullptr);
    EXPECT_STREQ(joined.get(), c.expected);
    EXPECT_NE(joined.get(), c.first);
    EXPECT_NE(joined.get(), c.second);
  }
}

// ---- random_string ---------------------------------------------------------

constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";

TEST(RandomString, GivesNullForImpossibleLengths) {
  EXPECT_EQ(random_string(0), nullptr);
  // length + 1 would wrap to 0 bytes.
  EXPECT_EQ(random_string(SIZE_MAX), nullptr);
}

TEST(RandomString, GivesLowerCaseLettersAndDigits) {
  for (const std::size_t length : {1u, 8u, 200u}) {
    const Owned text(random_string(length));
    ASSERT_NE(text.get(), nullptr);
    ASSERT_EQ(std::strlen(text.get()), length);
    EXPECT_EQ(std::strspn(text.get(), kAlphabet), length) << text.get();
  }
}

// The first character comes from rand() as the caller left it, so the same
// seed gives the same first character whatever the length; the seed decides
// it. (The later characters depend on where the string lies in memory.)
TEST(RandomString, FirstCharacterFollowsTheCallersSeed) {
  std::set<char> first_characters;
  for (unsigned seed = 1; seed <= 64; ++seed) {
    std::srand(seed);
    const Owned one(random_string(1));
    std::srand(seed);
    const Owned forty(random_string(40));
    ASSERT_NE(one, nullptr);
    ASSERT_NE(forty, nullptr);
    EXPECT_EQ(one.get()[0], forty.get()[0]) << "seed " << seed;
    first_characters.insert(one.get()[0]);
  }
  EXPECT_GT(first_characters.size(), 10u) << "the seed does not decide the first character";
}

// The caller's generator goes on from the address of the last character.
TEST(RandomString, LeavesRandSeededFromItsLastCharacter) {
  std::srand(12345);
  const Owned text(random_string(12));
  ASSERT_NE(text, nullptr);
  const int next_after_call = std::rand();
  std::srand(static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(text.get() + 11)));
  EXPECT_EQ(std::rand(), next_after_call);
}

// ---- replace_all -------------------------------------------------------------

struct ReplaceCase {
  const char *text;
  const char *needle;
  const char *replacement;
  const char *expected;
};

const ReplaceCase kReplaceCases[] = {
    {"aaa", "aa", "b", "ba"},  // leftmost first, no overlap
    {"aaaa", "aa", "a", "aa"},
    {"a.b.c", ".", nullptr, "abc"},  // a null replacement is ""
    {"x-x", "x", "xx", "xx-xx"},     // replacements are not searched again
    {"abc", "z", "y", "abc"},
    {"A", "a", "b", "A"},  // case-sensitive
    {"abab", "ab", "", ""},
    {"", "a", "b", ""},
    {"hello world", "o", "0", "hell0 w0rld"},
    {"abc", "abc", "a longer replacement", "a longer replacement"},
    {"abc", "", "x", "abc"},  // an empty or null needle gives a copy
    {"abc", nullptr, "x", "abc"},
};

std::ostream &operator<<(std::ostream &out, const ReplaceCase &c) {
  return out << "'" << c.text << "', '" << shown(c.needle) << "' -> '" << shown(c.replacement)
             << "'";
}

class ReplaceAllTest : public testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceAllTest, ReplacesEveryOccurrence) {
  const ReplaceCase &c = GetParam();
  const Owned result(replace_all(c.text, c.needle, c.replacement));
  ASSERT_NE(result.get(), nullptr);
  EXPECT_STREQ(result.get(), c.expected);
  EXPECT_NE(result.get(), c.text);  // always a fresh string
}

INSTANTIATE_TEST_SUITE_P(All, ReplaceAllTest, testing::ValuesIn(kReplaceCases));

TEST(ReplaceAll, GivesNullForANullText) { EXPECT_EQ(replace_all(nullptr, "a", "b"), nullptr); }

TEST(ReplaceAll, SizesLongResultsExactly) {
  // Many growing and many shrinking replacements in one text.
  std::string text;
  std::string grown;
  std::string shrunk;
  for (int i = 0; i < 500; ++i) {
    text += "<ab>";
    grown += "<abcdefgh>";
    shrunk += "<>";
  }
  const Owned up(replace_all(text.c_str(), "ab", "abcdefgh"));
  const Owned down(replace_all(text.c_str(), "ab", ""));
  ASSERT_NE(up.get(), nullptr);
  ASSERT_NE(down.get(), nullptr);
  EXPECT_EQ(std::string(up.get()), grown);
  EXPECT_EQ(std::string(down.get()), shrunk);
}

}  // namespace
