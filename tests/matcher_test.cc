// The matcher against the plain transcription of its rules (the oracle that
// the fuzz targets use too), over many generated entries and URLs. The
// matcher skips searches whose outcome it already knows and bounds the
// searches of a '*' in the host; this shows that it never answers
// differently for that.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "reference.h"
#include "support.h"
#include "test_util.h"
#include "whitelist_reader.h"

namespace {

int plain_match(const std::string &pattern, const std::string &text, int *relaxed = nullptr) {
  return reference::match(pattern, text, relaxed) ? 1 : 0;
}

std::string random_string(std::mt19937 &random, const char *alphabet, int max_length) {
  const std::size_t letters = std::char_traits<char>::length(alphabet);
  std::string text(random() % (max_length + 1), ' ');
  for (char &c : text) c = alphabet[random() % letters];
  return text;
}

// Generated entries and URLs: entries alternate between two alphabets, URLs
// take the first of theirs every third case.
struct Generated {
  const char *name;
  unsigned seed;
  const char *entry_alphabets[2];
  int entry_lengths[2];
  const char *url_alphabets[2];
  int url_length;
};

void PrintTo(const Generated &g, std::ostream *out) { *out << g.name; }

const Generated kGenerated[] = {
    // Entries rich in "*." segments, that repeat and that are found late or
    // not at all, against URLs with few and many dots.
    {"DotSegments", 20261215, {"ab.*/", "*.a*.b*.aa*."}, {14, 18}, {"ab./", "aab"}, 18},
    // Stars in front of and behind a '/', against URLs full of the bytes
    // that a '*' in the host does not take: the confinement of host stars,
    // the '/' that ends the host part and the trailing star that still takes
    // anything.
    {"HostBarriers", 20261218, {"a.*/:?", "ab.**/#"}, {12, 12}, {"a./?#\\:@", "aab./:@"}, 16},
};

class GeneratedMatch : public testing::TestWithParam<Generated> {};

TEST_P(GeneratedMatch, AnswersAsThePlainRules) {
  const Generated &g = GetParam();
  std::mt19937 random(g.seed);
  int matches = 0;
  for (int i = 0; i < 200000; ++i) {
    const int kind = i % 2;
    std::string pattern = random_string(random, g.entry_alphabets[kind], g.entry_lengths[kind]);
    const std::string text =
        random_string(random, g.url_alphabets[i % 3 == 0 ? 0 : 1], g.url_length);
    const int expected = plain_match(pattern, text);
    matches += expected;
    ASSERT_EQ(url_pattern_match(pattern.data(), text.c_str()), expected)
        << "entry \"" << pattern << "\", URL \"" << text << "\"";
  }
  // The generated cases reach both answers in numbers.
  EXPECT_GT(matches, 5000);
  EXPECT_LT(matches, 190000);
}

INSTANTIATE_TEST_SUITE_P(All, GeneratedMatch, testing::ValuesIn(kGenerated),
                         [](const auto &info) { return std::string(info.param.name); });

// Entries that end in "/*" half of the time, matched as the reader does:
// the second attempt without the "/*" is skipped when the first one failed
// in front of those two bytes, which must never change the answer.
TEST(MatchEntry, AnswersAsThePlainRulesWithTheSecondAttempt) {
  std::mt19937 random(20261219);
  int second = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string entry = random_string(random, "ab.*/", 10);
    if (i % 2 == 0) entry += "/*";
    const std::string url = random_string(random, i % 3 == 0 ? "ab./?" : "aab./", 14);
    bool expected = reference::match(entry, url);
    if (!expected && entry.size() >= 3 && entry.ends_with("/*") &&
        reference::match(std::string_view(entry).substr(0, entry.size() - 2), url)) {
      expected = true;
      ++second;
    }
    const auto attempt = fwhub::whitelist::match_entry(entry, url);
    ASSERT_EQ(attempt != fwhub::whitelist::Attempt::kNoMatch, expected)
        << "entry \"" << entry << "\", URL \"" << url << "\"";
  }
  // Matches that only the second attempt finds come in numbers.
  EXPECT_GT(second, 1000);
}

// An entry of 8 to 23 segments, most of them '.' segments, and a URL that
// holds their labels one after the other without the '.', so that long runs
// of segments match by the '.' relaxation. In some cases, labels are written
// with their '.' or behind a stray byte, and the tail holds dots: later
// occurrences of segments then move the match there and make the following
// relaxations fail. Most chains stand behind a '/' ("h/"), where every '*'
// may be relaxed; in the host only the first may, and the chain ends there.
void chained_case(std::mt19937 &random, std::string &pattern, std::string &text) {
  const char *const labels = random() % 2 == 0 ? "ab" : "abcdefg";
  const int segments = 8 + static_cast<int>(random() % 16);
  const unsigned noise = random() % 3;  // 0: none, 1: rare, 2: frequent
  pattern.clear();
  text.clear();
  if (random() % 4 != 0) {
    pattern = "h/";
    text = "h/";
  }
  for (int i = 0; i < segments; ++i) {
    std::string label = random_string(random, labels, 3);
    if (label.empty()) label = "a";
    pattern += random() % 8 == 0 ? "**" : "*";
    if (random() % 5 != 0) pattern += '.';
    pattern += label;
    if (noise != 0 && random() % (noise == 1 ? 24 : 6) == 0) {
      text += random() % 2 == 0 ? std::string(".") : random_string(random, "ab.", 2);
    }
    text += label;
  }
  // A trailing '*' takes whatever the tail leaves.
  if (random() % 2 == 0) pattern += random() % 4 == 0 ? "/" : "*";
  text += random_string(random, noise == 0 ? "ab/" : "ab./", 12);
}

TEST(UrlPatternMatch, AnswersAsThePlainRulesOnChainsOfDotSegments) {
  std::mt19937 random(20261216);
  int matches = 0;
  int chained_matches = 0;  // matched with at least 4 relaxations
  int chained_misses = 0;   // missed after at least 4 relaxations
  for (int i = 0; i < 100000; ++i) {
    std::string pattern;
    std::string text;
    chained_case(random, pattern, text);
    int relaxed = 0;
    const int expected = plain_match(pattern, text, &relaxed);
    matches += expected;
    if (relaxed >= 4) ++(expected == 1 ? chained_matches : chained_misses);
    ASSERT_EQ(url_pattern_match(pattern.data(), text.c_str()), expected)
        << "entry \"" << pattern << "\", URL \"" << text << "\"";
  }
  // Both answers come in numbers, and so do long chains of relaxations
  // that end either way.
  EXPECT_GT(matches, 10000);
  EXPECT_LT(matches, 90000);
  EXPECT_GT(chained_matches, 10000);
  EXPECT_GT(chained_misses, 10000);
}

// Long entries of distinct '.' segments in the host, the longest the reader
// hands over and longer ones, each behind a '.' ("*.k0.*.k1.*"), against URLs
// of their labels ("k0.k1."): every segment is missed and matches without
// its first '.'. A long tail follows. The entry is exactly length bytes
// long, a trailing '*' included; the last label is padded.
struct LongChain {
  const char *label;
  std::size_t length;
  // A label written into the tail behind a '.', so that its segment is
  // found there and the chain breaks; -1 for none.
  int found_in_tail;
  // What begins the tail: "/" puts it in the path, out of reach of the
  // entry's stars (all of them in the host); "-" keeps it in the host.
  const char *tail_start;
  int expected;
};

const LongChain kLongChains[] = {
    {"longest_read_entry", 4094, -1, "/", 1},
    {"longest_read_entry_segment_in_path", 4094, 300, "/", 1},
    {"longest_read_entry_segment_in_host", 4094, 300, "-", 0},
    {"one_byte_longer", 4095, -1, "/", 1},
    {"one_byte_longer_segment_in_path", 4095, 300, "/", 1},
    {"one_byte_longer_segment_in_host", 4095, 300, "-", 0},
    {"far_longer", 9000, -1, "-", 1},
    {"far_longer_segment_in_path", 9000, 700, "/", 1},
    {"far_longer_segment_in_host", 9000, 700, "-", 0},
};

void PrintTo(const LongChain &c, std::ostream *out) { *out << c.label; }

class UrlPatternMatchLong : public testing::TestWithParam<LongChain> {};

TEST_P(UrlPatternMatchLong, AnswersAsThePlainRules) {
  const LongChain &c = GetParam();
  std::string pattern;
  std::string text;
  for (int i = 0; pattern.size() + 9 < c.length; ++i) {
    const std::string label = "k" + std::to_string(i) + ".";
    pattern += "*." + label;
    text += label;
  }
  const std::string padding(c.length - 1 - pattern.size(), 'q');
  pattern += padding + "*";
  text += padding;
  text += c.tail_start + std::string(5000, 'z');
  if (c.found_in_tail >= 0) text += ".k" + std::to_string(c.found_in_tail) + "./zz";
  ASSERT_EQ(pattern.size(), c.length);
  ASSERT_EQ(plain_match(pattern, text), c.expected);
  EXPECT_EQ(url_pattern_match(pattern.data(), text.c_str()), c.expected);
}

// Entries of the longest length read, of '.' segments whose bytes are
// drawn from almost every byte value (the host barriers among them), so that
// they share little: as many distinct labels as the entry can hold, or long
// ones.
TEST(UrlPatternMatch, AnswersAsThePlainRulesOnLongEntriesOfManyByteValues) {
  std::mt19937 random(20261217);
  std::string bytes;
  for (int c = 1; c < 256; ++c) {
    if (c != '*' && c != '.' && c != '/') bytes += static_cast<char>(c);
  }
  int matches = 0;
  for (int i = 0; i < 40; ++i) {
    const int label_length = i % 2 == 0 ? 1 : 20;  // the most segments, the most prefixes
    // The first segment is never found but matches without its '.'.
    std::string pattern = "*.q";
    std::string text = "q";
    const char *const star = label_length == 1 ? "*" : "*.";
    while (pattern.size() + std::strlen(star) + label_length <= 4094) {
      std::string label(label_length, ' ');
      for (char &c : label) c = bytes[random() % bytes.size()];
      pattern += star;
      pattern += label;
      text += label;
    }
    pattern.append(4094 - pattern.size(), '*');
    // Later occurrences of a segment, behind a '.', break some chains.
    if (i % 4 >= 2)
      text.insert(random() % text.size(), "." + pattern.substr(pattern.size() / 2, 6));
    const int expected = plain_match(pattern, text);
    matches += expected;
    ASSERT_EQ(url_pattern_match(pattern.data(), text.c_str()), expected) << "case " << i;
  }
  EXPECT_GT(matches, 0);
  EXPECT_LT(matches, 40);
}

INSTANTIATE_TEST_SUITE_P(All, UrlPatternMatchLong, testing::ValuesIn(kLongChains),
                         [](const testing::TestParamInfo<LongChain> &info) {
                           return std::string(info.param.label);
                         });

// What each run of '*' took, as webrelay-whitelist explain shows it.
struct TakeCase {
  const char *entry;  // normalised
  const char *url;    // normalised
  const char *takes;  // "RUN=TAKEN" for each run, joined by ' '; null: no match
};

const TakeCase kTakeCases[] = {
    {"*.example.com", "www.example.com", "*=www"},
    {"*.example.com", "example.com", "*="},  // the '.' relaxation
    {"*.example.com", "user@a.b.example.com", "*=user@a.b"},
    {"*.example.com/*", "www.example.com/a?b=.c/d", "*=www *=a?b=.c/d"},
    {"*.example.com/*", "www.example.com", "*=www"},  // second attempt, without "/*"
    {"example.com/*.pdf", "example.com/a/b.pdf", "*=a/b"},
    {"example.com**", "example.com:8080/x", "**=:8080/x"},
    {"a*b*/*", "ab", "*= *= *="},  // the text used up: the rest takes nothing
    {"*.example.com", "evil.net/?.example.com", nullptr},
    {"example.com:*/app/*", "example.com:1@evil.net/app/x", nullptr},
};

std::ostream &operator<<(std::ostream &out, const TakeCase &c) {
  return out << "'" << c.entry << "' ~ '" << c.url << "'";
}

class StarTakes : public testing::TestWithParam<TakeCase> {};

TEST_P(StarTakes, ShowWhatEachRunTook) {
  const TakeCase &c = GetParam();
  std::vector<fwhub::whitelist::StarTake> takes;
  const auto attempt = fwhub::whitelist::match_entry(c.entry, c.url, &takes);
  ASSERT_EQ(attempt != fwhub::whitelist::Attempt::kNoMatch, c.takes != nullptr);
  if (c.takes == nullptr) return;
  std::string shown;
  for (const auto &take : takes) {
    shown += shown.empty() ? "" : " ";
    shown += std::string(take.stars) + "=" + std::string(take.taken);
  }
  EXPECT_EQ(shown, c.takes);
}

INSTANTIATE_TEST_SUITE_P(All, StarTakes, testing::ValuesIn(kTakeCases));

// One whitelist line read and matched as check_whitelist_stream does, against
// a normalised URL: answered alike by the library and the plain rules.
struct ReaderRow {
  const char *line;
  std::string url;
  int expected;
};

std::ostream &operator<<(std::ostream &out, const ReaderRow &r) {
  return out << "'" << r.line << "' ~ '" << r.url << "'";
}

const std::string kLongLabel(70, 'b');

const ReaderRow kReaderRows[] = {
    // A segment found only at the last '.', far behind the first one: the
    // search must reach the very last byte that can begin it.
    {"example.com/*.pdf", "example.com/" + kLongLabel + "/" + kLongLabel + ".pdf", 1},
    {"example.com/*.pdf", "example.com/" + kLongLabel + "/" + kLongLabel + ".pd", 0},
    {"*.com", "a." + kLongLabel + ".com", 1},
    {"*.com", "a." + kLongLabel + ".co", 0},
    {"*.com", "a." + kLongLabel + ".com.", 0},
    // Entries are folded whatever their length, 'Z' included, and nothing
    // but 'A' to 'Z' is folded ('@', '[', '`' and '{' stay).
    {"ABCDEFGZ", "abcdefgz", 1},
    {"WWW.ZZTOP.EXAMPLE", "www.zztop.example", 1},
    {"EXAMPLE.COM/ABCDEFGHIJKLMNOPQRSTUVWXYZ@[]^_`{",
     "example.com/abcdefghijklmnopqrstuvwxyz@[]^_`{", 1},
    {"EXAMPLE.COM/Z@", "example.com/z`", 0},
    {"EXAMPLE.COM/Z[", "example.com/z{", 0},
};

class ReaderRows : public testing::TestWithParam<ReaderRow> {};

TEST_P(ReaderRows, AnswerAsThePlainRules) {
  const ReaderRow &r = GetParam();
  std::string content = std::string(r.line) + "\n";
  ASSERT_EQ(reference::read_whitelist(r.url, content, nullptr), r.expected == 1);
  FILE *file = fmemopen(content.data(), content.size(), "r");
  ASSERT_NE(file, nullptr);
  int answer = -1;
  testutil::capture_stdout([&] { answer = check_whitelist_stream(r.url.c_str(), file); });
  std::fclose(file);
  EXPECT_EQ(answer, r.expected);
}

INSTANTIATE_TEST_SUITE_P(All, ReaderRows, testing::ValuesIn(kReaderRows));

}  // namespace
