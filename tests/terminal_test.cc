// What reaches a terminal of the text that the programs echo from outside.
#include <gtest/gtest.h>

#include <string>

#include "terminal.h"

namespace {

struct EscapeCase {
  const char *name;
  std::string text;
  std::string shown;
};

void PrintTo(const EscapeCase &c, std::ostream *out) { *out << c.name; }

using namespace std::string_literals;

const EscapeCase kEscapeCases[] = {
    {"Plain", "https://example.org/a?b=c", "https://example.org/a?b=c"},
    {"C0AndDel", "a\x1b[2J\x07\x7f\x1f b", "a\\x1b[2J\\x07\\x7f\\x1f b"},
    {"Nul", "a\0b"s, "a\\x00b"},
    {"C1AsUtf8",
     "a\xc2\x9b"
     "2J",
     "a\\xc2\\x9b2J"},
    {"C1AsUtf8Last", "\xc2\x80\xc2\x9f", "\\xc2\\x80\\xc2\\x9f"},
    {"NoBreakSpaceIsText",
     "a\xc2\xa0"
     "b",
     "a\xc2\xa0"
     "b"},
    // An 8-bit control byte on its own: a terminal in an 8-bit mode reads
    // 0x9b as CSI.
    {"LoneCsi",
     "a\x9b"
     "31m",
     "a\\x9b31m"},
    {"LoneEightBitControls", "\x80\x9f\x85", "\\x80\\x9f\\x85"},
    {"LoneHighBytesThatAreNoControl", "\xa0\xff\xfe", "\xa0\xff\xfe"},
    // The same byte inside a valid sequence is part of a character:
    // U+00DB, U+045B, U+1F41B.
    {"ContinuationInTwoBytes", "\xc3\x9b", "\xc3\x9b"},
    {"ContinuationInThreeBytes", "\xe2\x80\x9b", "\xe2\x80\x9b"},
    {"ContinuationInFourBytes", "\xf0\x9f\x90\x9b", "\xf0\x9f\x90\x9b"},
    // Cut or invalid sequences: their 0x80 to 0x9f bytes stand alone.
    {"CutSequence", "\xe2\x80", "\xe2\\x80"},
    {"CutBeforeControl",
     "\xe2\x9b"
     "x",
     "\xe2\\x9bx"},
    {"OverlongTwoBytes", "\xc1\x9b", "\xc1\\x9b"},
    {"OverlongThreeBytes", "\xe0\x80\x9b", "\xe0\\x80\\x9b"},
    {"Surrogate", "\xed\xa0\x80", "\xed\xa0\\x80"},
    {"AboveUnicode", "\xf4\x90\x80\x80", "\xf4\\x90\\x80\\x80"},
    {"HighestCodePoint", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
    {"C1LeadWithoutContinuation",
     "\xc2"
     "A\x9b",
     "\xc2"
     "A\\x9b"},
    {"ControlInsideSequence", "\xe2\x1b\x9b", "\xe2\\x1b\\x9b"},
};

class EscapeTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, ShowsControlBytesEscapedAndTextAsItIs) {
  std::string shown;
  fwhub::escape_control_bytes(
      GetParam().text, [&shown](const char *data, std::size_t size) { shown.append(data, size); });
  EXPECT_EQ(shown, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(All, EscapeTest, testing::ValuesIn(kEscapeCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
