// The digest that names a version of a whitelist: SHA-256 of the bytes as
// read, the rest of a list read on once an entry of it has decided.
#include <gtest/gtest.h>

#include <string>

#include "decision.h"
#include "sha256_digest.h"
#include "test_util.h"

namespace {

namespace whitelist = fwhub::whitelist;
using testutil::TempDir;
using testutil::write_file;

struct VectorCase {
  std::string bytes;
  const char *digest;  // the first 16 hex digits of the published SHA-256
};

TEST(Digest, IsTheBeginningOfTheSha256) {
  const VectorCase kVectors[] = {
      {"", "e3b0c44298fc1c14"},
      {"abc", "ba7816bf8f01cfea"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "248d6a61d20638b8"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb92"},
  };
  for (const VectorCase &v : kVectors)
    EXPECT_EQ(whitelist::short_sha256(v.bytes), v.digest) << v.bytes.size() << " bytes";
}

struct ListCase {
  const char *name;
  std::string common;  // content; empty: no file
  std::string individual;
  const char *url;
  bool common_digest;      // the common list gets its digest
  bool individual_digest;  // the individual list gets its digest
};

void PrintTo(const ListCase &c, std::ostream *out) { *out << c.name; }

// A long list, so that an early match leaves most of it unread by the stream.
const std::string kLong = "www.example.com\n" + std::string(100000, '#') + "\nlater.example\n";

const ListCase kListCases[] = {
    {"MatchOnTheFirstLineStillDigestsAll", kLong, "x.example\n", "https://www.example.com", true,
     false},
    {"ReadToTheEndWithoutAMatch", "a.example\n", "b.example\nc.example/*\n", "https://c.example/x",
     true, true},
    {"NoMatchAnywhere", "a.example\n", "b.example\n", "https://z.example", true, true},
    {"NullBytesAndNoFinalLineFeed", std::string("a\0b\nwww.example.com", 19), "",
     "https://www.example.com", true, false},
};

class DigestOfListsTest : public testing::TestWithParam<ListCase> {};

TEST_P(DigestOfListsTest, EachListReadIsNamedByItsWholeContent) {
  const ListCase &c = GetParam();
  TempDir dir;
  const std::string common = dir.file("common.txt"), individual = dir.file("individual.txt");
  write_file(common, c.common);
  if (!c.individual.empty()) write_file(individual, c.individual);
  whitelist::Sha256Digester digester;
  const whitelist::Decision d = whitelist::decide(
      c.url,
      {{whitelist::ListRole::kCommon, common}, {whitelist::ListRole::kIndividual, individual}},
      whitelist::Echo::kSilent, &digester);
  EXPECT_EQ(d.lists.at(0).digest, c.common_digest ? whitelist::short_sha256(c.common) : "");
  EXPECT_EQ(d.lists.at(1).digest, c.individual_digest ? whitelist::short_sha256(c.individual) : "");
  // The same decision as without a digest.
  const whitelist::Decision plain = whitelist::decide(
      c.url,
      {{whitelist::ListRole::kCommon, common}, {whitelist::ListRole::kIndividual, individual}});
  EXPECT_EQ(d.local(), plain.local());
  if (d.deciding && plain.deciding) {
    EXPECT_EQ(d.deciding->line, plain.deciding->line);
  }
}

INSTANTIATE_TEST_SUITE_P(All, DigestOfListsTest, testing::ValuesIn(kListCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Digest, NoneForAListThatStopsOnAReadError) {
  whitelist::Sha256Digester digester;
  // A regular file that opens and fails at its first read (EIO: nothing is
  // mapped at address 0).
  const whitelist::Decision d =
      whitelist::decide("https://a.example", {{whitelist::ListRole::kOnly, "/proc/self/mem"}},
                        whitelist::Echo::kSilent, &digester);
  EXPECT_EQ(d.lists.at(0).status, whitelist::ListStatus::kReadError);
  EXPECT_EQ(d.lists.at(0).digest, "");
}

}  // namespace
