// lint's findings where the administrator's intent is plain: a Unicode host
// (named in its xn-- form) and a network range (named as entries).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "lint.h"

namespace {

using webrelay::whitelist_tool::LintResult;
using webrelay::whitelist_tool::Severity;

// Takes the text by value so the buffer that fmemopen reads stays alive for the whole call. The
// stream is closed before the result is returned, so lint_stream has to finish reading within the
// call.
LintResult lint_text(std::string text) {
  std::FILE *file = fmemopen(text.data(), text.size(), "r");
  const LintResult result = webrelay::whitelist_tool::lint_stream(file);
  std::fclose(file);
  return result;
}

// One parameterised case: a single list line and a fragment that must appear in the only error
// lint reports for it.
struct HintCase {
  const char *name;
  std::string entry;
  const char *finding;  // expected in the one error; empty: no error
};

// Lets gtest print the case name instead of the struct's bytes when a case fails.
void PrintTo(const HintCase &c, std::ostream *out) { *out << c.name; }

// Several cases share one entry and check different fragments of the same message, such as the
// general advice and the exact replacement. A case with an empty finding demands no error at all.
// Examples are non-ASCII text only in the path, a name followed by a two-digit path, an octet of
// 256, or a prefix length above 32.
const HintCase kHintCases[] = {
    {"UnicodeHost", "bücher.example", "its ASCII (xn--) form"},
    {"UnicodeHostNamed", "bücher.example", "write xn--bcher-kva.example"},
    {"UnicodeLabelBehindAStar", "*.Bücher.example/*", "write *.xn--bcher-kva.example/*"},
    {"UnicodeHostWithSchemeAndPort", "https://münchen.example:8443/app/*",
     "write xn--mnchen-3ya.example:8443/app/*"},
    {"UnicodeHostFoldedAsABrowserFoldsIt", "MÜNCHEN.example", "write xn--mnchen-3ya.example"},
    {"NonAsciiOnlyInThePath", "example.com/bücher/*", ""},
    {"StarInsideAUnicodeLabelHasNoForm", "bü*cher.example", "never opens anything locally"},
    {"RangeOf24", "10.1.2.0/24", "is the host 10.1.2.0 with the path /24, not a network range"},
    {"RangeOf24Written", "https://10.1.2.0/24", "; write 10.1.2.*"},
    {"RangeOf16", "172.16.0.0/16", "; write 172.16.*"},
    {"RangeOf8", "10.0.0.0/8", "; write 10.*"},
    {"RangeOf23", "10.1.2.0/23", "; write 10.1.2.* and 10.1.3.*"},
    {"RangeOf22", "10.1.5.0/22", "; write 10.1.4.*, 10.1.5.*, 10.1.6.* and 10.1.7.*"},
    {"RangeOf20", "10.1.0.0/20", "; write one entry for each address, or each /24 ending in *"},
    {"RangeOf32", "10.1.2.3/32", "; write 10.1.2.3"},
    {"PathOfTwoDigitsOnAName", "example.com/24", ""},
    {"NotAnAddress", "10.1.2.256/24", ""},
    {"MoreThan32Bits", "10.1.2.0/33", ""},
    {"AddressAndPath", "10.1.2.3/app", ""},
};

class HintTest : public testing::TestWithParam<HintCase> {};

TEST_P(HintTest, NamesTheEntryToWrite) {
  const HintCase &c = GetParam();
  // The newline makes the entry a complete line.
  const LintResult result = lint_text(c.entry + "\n");
  std::string errors;
  // Only error findings are collected, so warnings never affect either branch.
  for (const auto &f : result.findings)
    if (f.severity == Severity::kError) errors += f.message + "\n";
  if (std::string(c.finding).empty()) {
    EXPECT_EQ(errors, "");
    return;
  }
  // Exactly one error is allowed; the joined messages are streamed so a failure shows what was
  // reported.
  EXPECT_EQ(result.count(Severity::kError), 1) << errors;
  EXPECT_NE(errors.find(c.finding), std::string::npos) << errors;
}

// The name generator uses each case's name, so the names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(All, HintTest, testing::ValuesIn(kHintCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
