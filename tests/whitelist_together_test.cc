// status checks webrelay's lists together: an entry of the individual list
// that the common list always decides first is named.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decision.h"
#include "lint.h"
#include "status.h"

namespace {

namespace whitelist = fwhub::whitelist;
using webrelay::whitelist_tool::ListState;
using webrelay::whitelist_tool::WrittenEntry;

// Takes the text by value so that fmemopen gets a writable buffer that outlives the stream until
// fclose. The entries are read with read_entries, and the test fails if it flags a read error.
std::vector<WrittenEntry> entries_of(std::string text) {
  std::FILE *file = fmemopen(text.data(), text.size(), "r");
  bool read_error = false;
  std::vector<WrittenEntry> entries = webrelay::whitelist_tool::read_entries(file, read_error);
  std::fclose(file);
  EXPECT_FALSE(read_error);
  return entries;
}

// One case: the two lists as file text, and the shadowed pairs in the order that shadowed_entries
// must return them.
struct TogetherCase {
  const char *name;
  std::string common;
  std::string individual;
  // "LINE<-LINE" for each shadowed entry: individual line, common line.
  std::vector<std::string> shadowed;
};

// Lets gtest show a failing case by its name rather than by its bytes.
void PrintTo(const TogetherCase &c, std::ostream *out) { *out << c.name; }

const TogetherCase kTogetherCases[] = {
    {"SameEntryWrittenOtherwise",
     "# common\nexample.com/*\n",
     "HTTPS://Example.COM/*/\n",
     {"1<-2"}},
    {"CommonMatchesEverything", "a.org\n*\n", "b.org\nc.org/*\n", {"1<-2", "2<-2"}},
    {"HostCoversItsPaths",
     "intranet.corp/*\n",
     "intranet.corp/wiki/*\nintranet.corp\n",
     {"1<-1", "2<-1"}},
    {"DomainCoversItsHosts",
     "*.corp.example/*\n",
     "wiki.corp.example\na.b.corp.example/x\ncorp.example\nnotcorp.example\n",
     {"1<-1", "2<-1", "3<-1"}},
    {"ANarrowerCommonEntryDecidesNotAll",
     "www.example.com\n",
     "*.example.com/*\nwww.example.com/*\n",
     {}},
    {"AStarInTheIndividualHostIsNotProven", "*.corp.example/*\n", "w*.corp.example\n", {}},
    {"OrderWithinTheCommonListDoesNotMatter",
     "other.org\n*.corp.example/*\nwiki.corp.example/*\n",
     "wiki.corp.example/a\n",
     {"1<-2"}},
    {"NothingShared", "a.org\n", "b.org\n", {}},
};

class TogetherTest : public testing::TestWithParam<TogetherCase> {};

// Each shadowed entry is written as its individual line, "<-", then its decider's common line.
// Comparing whole vectors checks the count and the order as well as the pairs.
TEST_P(TogetherTest, NamesTheEntriesThatCanNeverDecide) {
  const TogetherCase &c = GetParam();
  std::vector<std::string> found;
  for (const auto &s :
       webrelay::whitelist_tool::shadowed_entries(entries_of(c.common), entries_of(c.individual)))
    found.push_back(std::to_string(s.entry.line) + "<-" + std::to_string(s.decider.line));
  EXPECT_EQ(found, c.shadowed);
}

// The case name becomes the test name, so each case shows up by name in the test list.
INSTANTIATE_TEST_SUITE_P(All, TogetherTest, testing::ValuesIn(kTogetherCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Copies the entry first because normalize_entry rewrites the Piece in place. The result is
// rebuilt from the Piece's length, which may differ from the written length.
std::string normalized(const std::string &written) {
  std::string text = written;
  whitelist::Piece piece{text.data(), text.size()};
  whitelist::normalize_entry(piece);
  return std::string(piece.text, piece.length);
}

// Every entry named is truly dead: each address that it matches, among
// addresses made from it, the common entry named matches too (the library's
// matcher judges both).
TEST(Together, TheNamedCommonEntryMatchesWhatTheShadowedOneMatches) {
  // Each filling stands in for every star of an entry. The empty filling and the lone dot test the
  // edges of what a star may take.
  const char *const kFillings[] = {"", "a", "www", "x.y", "8080", "a/b", "q=1", "."};
  int checked = 0;
  for (const TogetherCase &c : kTogetherCases) {
    for (const auto &s : webrelay::whitelist_tool::shadowed_entries(entries_of(c.common),
                                                                    entries_of(c.individual))) {
      const std::string entry = normalized(s.entry.written);
      const std::string decider = normalized(s.decider.written);
      for (const char *filling : kFillings) {
        for (const char *tail : {"", "/", "/p", "?q"}) {
          std::string address = entry;
          // Every '*' in the normalized entry is replaced, which turns the entry into a concrete
          // address; a tail is then appended.
          for (std::size_t at; (at = address.find('*')) != std::string::npos;)
            address.replace(at, 1, filling);
          address += tail;
          // Only addresses that the shadowed entry itself matches count; the decider must match
          // each of them.
          if (whitelist::match_entry(entry, address) == whitelist::Attempt::kNoMatch) continue;
          ++checked;
          EXPECT_NE(whitelist::match_entry(decider, address), whitelist::Attempt::kNoMatch)
              << c.name << ": " << address;
        }
      }
    }
  }
  // Guards against a vacuous pass, such as shadowed_entries returning nothing, by requiring more
  // than 20 checked addresses.
  EXPECT_GT(checked, 20);
}

TEST(Together, StatusNamesThemBehindTheLists) {
  ListState common;
  common.role = whitelist::ListRole::kCommon;
  common.path = "/etc/webrelay/URL_Whitelist.txt";
  common.takes_part = true;
  common.entries = entries_of("# site\n*.corp.example/*\n");
  ListState individual;
  individual.role = whitelist::ListRole::kIndividual;
  individual.path = "/home/ann/.vnc/URL_Whitelist.txt";
  individual.takes_part = true;
  individual.entries = entries_of("mine.org\nwiki.corp.example\nx\x1b.corp.example\n");
  char *text = nullptr;
  std::size_t size = 0;
  std::FILE *out = open_memstream(&text, &size);
  const int status = webrelay::whitelist_tool::print_status({common, individual}, out);
  std::fclose(out);
  const std::string printed(text, size);
  std::free(text);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(printed,
            "Common whitelist: /etc/webrelay/URL_Whitelist.txt (takes part; 0 entries; lint: 0 "
            "errors, 0 warnings)\n"
            "Individual whitelist: /home/ann/.vnc/URL_Whitelist.txt (takes part; 0 entries; "
            "lint: 0 errors, 0 warnings)\n"
            "Individual whitelist: /home/ann/.vnc/URL_Whitelist.txt:2: 'wiki.corp.example' can "
            "never decide: the entry on line 2 of the common whitelist, '*.corp.example/*', "
            "decides first every address that it matches\n"
            // A control byte of an entry is shown, never sent to the terminal.
            "Individual whitelist: /home/ann/.vnc/URL_Whitelist.txt:3: 'x\\x1b.corp.example' can "
            "never decide: the entry on line 2 of the common whitelist, '*.corp.example/*', "
            "decides first every address that it matches\n");
  // A common list that takes no part decides nothing first.
  common.takes_part = false;
  // With takes_part false, only the absence of "can never decide" is checked, not the rest of the
  // output.
  common.reason = "missing";
  out = open_memstream(&text, &size);
  webrelay::whitelist_tool::print_status({common, individual}, out);
  std::fclose(out);
  EXPECT_EQ(std::string(text, size).find("can never decide"), std::string::npos);
  std::free(text);
}

}  // namespace
