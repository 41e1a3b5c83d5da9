// The matcher against a plain transcription of its rules, over many small
// generated entries and URLs. The matcher skips searches whose outcome it
// already knows; this shows that it never answers differently for that.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support.h"

namespace {

// Every segment searched afresh from the text position, nothing remembered.
int plain_match(const std::string &pattern, const std::string &text) {
  std::size_t p = 0;
  std::size_t t = 0;
  for (;;) {
    if (p == pattern.size()) {
      while (t < text.size() && text[t] == '/') ++t;
      return t == text.size() ? 1 : 0;
    }
    if (t == text.size()) {
      while (p < pattern.size() && (pattern[p] == '/' || pattern[p] == '*')) ++p;
      return p == pattern.size() ? 1 : 0;
    }
    if (pattern[p] != '*') {
      if (pattern[p] != text[t]) return 0;
      ++p;
      ++t;
      continue;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    if (p == pattern.size()) return 1;
    std::size_t end = pattern.find('*', p);
    if (end == std::string::npos) end = pattern.size();
    const std::string segment = pattern.substr(p, end - p);
    const std::size_t found = text.find(segment, t);
    if (found != std::string::npos) {
      t = found + segment.size();
      p = end;
      continue;
    }
    if (segment[0] == '.' && text.compare(t, segment.size() - 1, segment, 1) == 0) {
      t += segment.size() - 1;
      p = end;
      continue;
    }
    return 0;
  }
}

std::string random_string(std::mt19937 &random, const char *alphabet, int max_length) {
  const std::size_t letters = std::char_traits<char>::length(alphabet);
  std::string text(random() % (max_length + 1), ' ');
  for (char &c : text) c = alphabet[random() % letters];
  return text;
}

// Entries rich in "*." segments, that repeat and that are found late or not
// at all, against URLs with few and many dots.
TEST(UrlPatternMatch, AnswersAsThePlainRules) {
  std::mt19937 random(20261215);
  int matches = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string pattern = i % 2 == 0 ? random_string(random, "ab.*/", 14)
                                     : random_string(random, "*.a*.b*.aa*.", 18);
    const std::string text = random_string(random, i % 3 == 0 ? "ab./" : "aab", 18);
    const int expected = plain_match(pattern, text);
    matches += expected;
    ASSERT_EQ(url_pattern_match(pattern.data(), text.c_str()), expected)
        << "entry \"" << pattern << "\", URL \"" << text << "\"";
  }
  // The generated cases reach both answers in numbers.
  EXPECT_GT(matches, 5000);
  EXPECT_LT(matches, 190000);
}

}  // namespace
