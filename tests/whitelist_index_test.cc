// The index of webrelay-whitelist: what it proves of each entry, and that
// every decision taken through it equals the library's own, on lists and
// addresses made to hit the matcher's every rule.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "cli.h"
#include "decision.h"
#include "explain.h"
#include "index.h"
#include "sha256_digest.h"
#include "test_util.h"

namespace {

namespace whitelist = fwhub::whitelist;
using testutil::TempDir;
using testutil::write_file;
using webrelay::whitelist_tool::EntryReach;
using webrelay::whitelist_tool::ListIndex;
using webrelay::whitelist_tool::Reach;

// A normalised entry, the reach that reach_of must prove for it, and the key that goes with that
// reach. Every kAny case here expects an empty key.
struct ReachCase {
  const char *entry;  // normalised
  Reach reach;
  const char *key;
};

void PrintTo(const ReachCase &c, std::ostream *out) { *out << c.entry; }

const ReachCase kReachCases[] = {
    {"example.com", Reach::kHead, "example.com"},
    {"example.com/*", Reach::kHead, "example.com"},
    {"example.com/*.pdf", Reach::kHead, "example.com"},
    {"example.com:*/app/*", Reach::kHead, "example.com"},
    {"ann@example.com/*", Reach::kHead, "ann"},
    {"example.com?q=*", Reach::kHead, "example.com"},
    {"", Reach::kHead, ""},
    {"/", Reach::kHead, ""},
    {"10.1.2.*", Reach::kAny, ""},  // the '*' may take more of the host
    {"example.com*", Reach::kAny, ""},
    {"www*.example.com", Reach::kAny, ""},
    {"*.example.com", Reach::kDomain, "example.com"},
    {"*.example.com/*", Reach::kDomain, "example.com"},
    {"**.example.com/a*", Reach::kDomain, "example.com"},
    {"*.example.com\\x", Reach::kDomain, "example.com"},
    {"*.example.com?*", Reach::kDomain, "example.com"},
    {"*.example.com#*", Reach::kDomain, "example.com"},
    {"*..x/*", Reach::kDomain, ".x"},
    {"*.example.com*", Reach::kAny, ""},     // takes example.com.evil.net
    {"*.example.com:*/x", Reach::kAny, ""},  // a ':' may begin a password
    {"*.example.com@*", Reach::kAny, ""},    // the host lies behind the '@'
    {"*.cdn.*.net/*", Reach::kAny, ""},
    {"*google*", Reach::kAny, ""},
    {"*", Reach::kAny, ""},
    {"*/login", Reach::kAny, ""},
    {"*./x", Reach::kAny, ""},
    // Both attempts must agree: "a/*" is tried as "a" too.
    {"a/*", Reach::kHead, "a"},
    {"*.a/*", Reach::kDomain, "a"},
    {"*.a:/*", Reach::kAny, ""},
};

class ReachTest : public testing::TestWithParam<ReachCase> {};

TEST_P(ReachTest, ProvesOnlyWhatTheTextRequires) {
  const ReachCase &c = GetParam();
  // EntryReach is compared whole, so a right reach with a wrong key still fails.
  EXPECT_EQ(webrelay::whitelist_tool::reach_of(c.entry), (EntryReach{c.reach, c.key}));
}

// There is no name generator, so gtest numbers these cases; PrintTo shows the entry in messages.
INSTANTIATE_TEST_SUITE_P(All, ReachTest, testing::ValuesIn(kReachCases));

// Entries of every shape the README's table shows, the host rules' cases,
// and the relaxations of the format.
const char *const kEntries[] = {
    "*.example.com",
    "*.example.com/*",
    "*google*",
    "example.com:*/app/*",
    "example.com/*.pdf",
    "example.com*",
    "www*.example.com",
    "10.1.2.*",
    "intranet.corp",
    "example.com",
    "example.com/*",
    "https://Example.COM/",
    "http://https://a.b",
    "example.com//",
    "www.*.example.com",
    "*.com",
    "a*b",
    "*",
    "*/*",
    "*/login",
    "ann@example.com/*",
    "*.example.com:*/x",
    "*.example.com@*",
    "*.example.com*",
    "*.cdn.*.net/*",
    "example.com/*/x",
    "ftp://example.com",
    "10.1.2.3",
    "[::1]:8080/*",
    "*.a.b",
    "a.b/*",
    "*.b/*",
    "b",
    "*..b",
    "example.com?q=*",
    "*.example.com\\x",
    "EXAMPLE.com:8443",
    "*.example.com#*",
    "*.",
    "**.a.b/*",
};

// Pieces that addresses and generated entries are made of.
const char *const kPieces[] = {"a", "b",  ".", "example", "com", "www", "/", ":", "8080", "@", "?",
                               "#", "\\", "*", "10",      "1",   "2",   "-", "_", "%2e",  "x"};

// Addresses aimed at the matcher's rules: a listed domain hidden after '?', '\\' or in a path,
// userinfo before '@', ports, hosts that extend a listed name, and IPv4 forms near 10.1.2.*. IPv6,
// a doubled scheme, and empty or scheme-only inputs are included too.
const char *const kAddresses[] = {
    "https://www.example.com",
    "https://example.com",
    "https://evil.net/?.example.com",
    "https://evil.net\\.example.com",
    "https://www.example.com/a?b=.c/d",
    "https://user:pw@www.example.com/x",
    "https://evil.net/x.example.com/",
    "https://www.google.com/search?q=x",
    "https://google.evil.net",
    "https://evil.net/?q=google",
    "https://google@evil.net/",
    "https://example.com:8080/app/x",
    "https://example.com:1@evil.net/app/x",
    "https://example.com/a/b.pdf",
    "https://example.com.evil.net",
    "https://example.com@evil.net/",
    "https://wwwexample.com",
    "http://10.1.2.3/",
    "http://10.1.2.3.evil.net/",
    "http://10.1.2./",
    "http://10.1.2.%2e/",
    "http://10.1.2.3@127.0.0.6/",
    "https://http://intranet.corp",
    "intranet.corp",
    "http://",
    "",
    "https://a.com.b.com",
    "abab",
    "http://[::1]:8080/x",
    "a.b",
    "x.a.b/",
    "ann@example.com/x",
    "-x",
    "HTTPS://WWW.EXAMPLE.COM/",
    "https://a.example.com.example.com",
    "https://example.com:8443",
    "https://x.example.com:1@y.example.com/x",
    "https://b",
    "https://.b",
    "https://a..b",
};

// Picks one element uniformly from indices 0 to size-1; works for any array that std::size
// accepts.
std::string pick(std::mt19937 &rng, const auto &pool) {
  return pool[std::uniform_int_distribution<std::size_t>(0, std::size(pool) - 1)(rng)];
}

// Uniform in [0, n), so n must be at least 1.
int below(std::mt19937 &rng, int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

// Concatenates 1 + below(rng, 6) pieces, that is one to six. Every piece is non-empty, so the
// result never is.
std::string generated(std::mt19937 &rng) {
  std::string text;
  for (int n = 1 + below(rng, 6); n > 0; --n) text += pick(rng, kPieces);
  return text;
}

// An address made from an entry: each '*' replaced by a piece or by nothing,
// so that many addresses match something.
std::string address_from(std::mt19937 &rng, std::string entry) {
  // Replaces the first '*' on each pass. A generated piece can itself contain '*', so the loop may
  // replace more than once per original star. One replacement in three is empty.
  for (std::size_t at; (at = entry.find('*')) != std::string::npos;)
    entry.replace(at, 1, below(rng, 3) == 0 ? "" : generated(rng));
  // The scheme varies between none, lower case and upper case, so scheme stripping and case
  // folding are compared as well.
  const char *const kSchemes[] = {"", "https://", "http://", "HTTPS://"};
  return pick(rng, kSchemes) + entry;
}

// The deciding entry and all the tool prints of it.
std::string described(const whitelist::Decision &d) {
  // Flattens every field the tool prints of a decision into one string, so a single ASSERT_EQ
  // compares them all. These are the verdict, host refusal, each consulted list's status, entry
  // count and digest, and the deciding entry with what each star took.
  std::string text = webrelay::whitelist_tool::verdict_word(d);
  text += d.host_refused ? " host" : "";
  for (const whitelist::ConsultedList &list : d.lists)
    text += " status " + std::to_string(static_cast<int>(list.status)) + " compared " +
            std::to_string(list.entries) + " digest " + list.digest;
  // Fields of the deciding entry are added only when the decision has one.
  if (d.deciding) {
    text += " line " + std::to_string(d.deciding->line) + " piece " +
            std::to_string(d.deciding->piece) + " attempt " +
            std::to_string(static_cast<int>(d.deciding->attempt)) + " " + d.deciding->written +
            " as " + d.deciding->normalized;
    for (const whitelist::Take &take : d.deciding->takes)
      text += " [" + take.stars + "=" + take.taken + "]";
  }
  return text;
}

// Runs forty fixed seeds. Each writes a list of 5 to 64 entries and decides 300 addresses twice:
// through ListIndex and through whitelist::decide on the same file. The first difference stops the
// test and reports the seed, the address and the list.
TEST(ListIndex, DecidesAsTheLibraryOnRandomListsAndAddresses) {
  TempDir dir;
  const std::string path = dir.file("list.txt");
  // One digester serves every library-side decide call.
  whitelist::Sha256Digester digester;
  int local = 0;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> entries;
    std::string content = "# generated\n";
    for (int n = 5 + below(rng, 60); n > 0; --n) {
      std::string entry = below(rng, 2) == 0 ? pick(rng, kEntries) : generated(rng);
      if (below(rng, 4) == 0) entry = "*." + entry;
      if (below(rng, 5) == 0) entry += "/*";
      entries.push_back(entry);
      // About one line in eight ends in "\r\n\n", adding a carriage return and a blank line. Both
      // readers must then agree on line endings and line numbers.
      content += entry + (below(rng, 8) == 0 ? "\r\n\n" : "\n");
    }
    write_file(path, content);
    ListIndex index;
    std::string error;
    ASSERT_TRUE(index.load(path, error)) << error;
    // The index's digest must equal the library's short SHA-256 of exactly the bytes written.
    EXPECT_EQ(index.digest(), whitelist::short_sha256(content));
    for (int n = 0; n < 300; ++n) {
      std::string address;
      // A third of addresses are fixed, a third are built from an entry of this list so they are
      // likely to match, and a third come from random text.
      switch (below(rng, 3)) {
        case 0: address = pick(rng, kAddresses); break;
        case 1: address = address_from(rng, entries[below(rng, entries.size())]); break;
        default: address = address_from(rng, generated(rng)); break;
      }
      const whitelist::Decision expected = whitelist::decide(
          address, webrelay::whitelist_tool::only_list(path), whitelist::Echo::kSilent, &digester);
      const whitelist::Decision indexed = index.decide(address);
      ASSERT_EQ(described(indexed), described(expected))
          << "seed " << seed << ", address " << address << ", list:\n"
          << content;
      local += expected.local() ? 1 : 0;
    }
  }
  // The comparison means something only when many addresses match.
  EXPECT_GT(local, 1000);
}

TEST(ListIndex, ALongLineIsReadInPiecesAsTheLibraryReadsIt) {
  TempDir dir;
  const std::string path = dir.file("list.txt");
  const std::string content = "a.org\n" + std::string(4094, 'x') + "*.b.net\n";
  write_file(path, content);
  ListIndex index;
  std::string error;
  ASSERT_TRUE(index.load(path, error)) << error;
  const whitelist::Decision d = index.decide("https://www.b.net");
  ASSERT_TRUE(d.local());
  EXPECT_EQ(d.deciding->line, 2);
  EXPECT_EQ(d.deciding->piece, 1);
  EXPECT_EQ(d.lists.at(0).entries, 3);
}

// The command's output through the index and with --no-index, byte for byte.
std::string explained(const std::string &path, std::string input, bool no_index, int &status) {
  std::vector<std::string> args{"webrelay-whitelist", "explain", "--whitelist", path, "--stats",
                                "--format",           "tsv"};
  if (no_index) args.push_back("--no-index");
  std::vector<char *> argv;
  // argv points into the strings of args, so args must outlive the run call. The trailing nullptr
  // ends argv as in main's.
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char *text = nullptr, *errors = nullptr;
  std::size_t size = 0, errors_size = 0;
  std::FILE *in = fmemopen(input.data(), input.size(), "r");
  std::FILE *out = open_memstream(&text, &size);
  std::FILE *err = open_memstream(&errors, &errors_size);
  status = webrelay::whitelist_tool::run(static_cast<int>(args.size()), argv.data(), in, out, err);
  std::fclose(in);
  // Closing a memstream flushes it and fixes text and size; reading them earlier could miss
  // buffered output.
  std::fclose(out);
  std::fclose(err);
  std::string result = std::string(text, size) + std::string(errors, errors_size);
  // open_memstream's buffers are malloc'd and belong to the caller.
  std::free(text);
  std::free(errors);
  return result;
}

// The list holds every kEntries line and the input every kAddresses line. Both runs must print
// identical bytes and exit 0, and a "local\t" row proves at least one address matched.
TEST(ListIndex, TheCommandPrintsTheSameWithAndWithoutIt) {
  TempDir dir;
  const std::string path = dir.file("list.txt");
  std::string content, input;
  for (const char *entry : kEntries) content += std::string(entry) + "\n";
  for (const char *address : kAddresses) input += std::string(address) + "\n";
  write_file(path, content);
  int indexed_status = -1, plain_status = -1;
  const std::string indexed = explained(path, input, false, indexed_status);
  EXPECT_EQ(indexed, explained(path, input, true, plain_status));
  EXPECT_EQ(indexed_status, 0);
  EXPECT_EQ(plain_status, 0);
  EXPECT_NE(indexed.find("local\t"), std::string::npos) << indexed;
}

// A directory and a FIFO are refused with the same message. A missing file reports the open error
// text.
TEST(ListIndex, AListThatCannotBeReadIsNoIndex) {
  TempDir dir;
  ListIndex index;
  std::string error;
  EXPECT_FALSE(index.load(dir.path(), error));
  EXPECT_EQ(error, "is not a regular file");
  EXPECT_FALSE(index.load(dir.file("missing.txt"), error));
  EXPECT_EQ(error, "cannot open: No such file or directory");
  // The FIFO has no writer, so opening it to read could block. The test expects load to return
  // false without waiting.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  EXPECT_FALSE(index.load(dir.file("fifo"), error)) << "a FIFO is never waited on";
  EXPECT_EQ(error, "is not a regular file");
}

}  // namespace
