#include "shapes.h"

#include <cstring>
#include <random>

#include "reference.h"
#include "whitelist_reader.h"

namespace bench {
namespace {

std::string repeated(const std::string &piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

void one(std::vector<Case> &cases, std::string entry, std::string url) {
  cases.push_back({std::move(entry), std::move(url)});
}

// Chains of '.' segments stand behind a '/' ("p/"): in the host only a '*'
// that begins the entry or follows a '.' is relaxed, and a chain of them
// ends at its second segment.
constexpr const char *kPath = "p/";

// An entry "p/*.k0*.k1*.k2..." of about n bytes, and the URL "p/k0k1k2..."
// that each of its segments matches without its '.'.
void distinct_labels(int n, std::string &entry, std::string &url) {
  entry = kPath;
  url = kPath;
  for (int i = 0; static_cast<int>(entry.size()) < n; ++i) {
    const std::string label = cat("k", std::to_string(i));
    entry += cat("*.", label);
    url += label;
  }
}

// Entries of random segments, with a '/' in half of them, and URLs made from
// each entry by putting random text in place of its stars (behind the '/',
// the bytes that a '*' in the host does not take among it) and, in half of
// them, changing one byte: long searches that mostly succeed, and matches
// that fail late.
void random_cases(int n, std::vector<Case> &cases) {
  std::mt19937 random(static_cast<unsigned>(n));
  const auto pick = [&](const char *alphabet) {
    return alphabet[random() % std::strlen(alphabet)];
  };
  for (int i = 0; i < 16; ++i) {
    const std::size_t length = n / 4 + random() % (3 * n / 4 + 1);
    std::string entry;
    while (entry.size() < length) {
      if (random() % 6 == 0)
        entry += random() % 4 == 0 ? "**" : "*";
      else
        entry += pick("abcde.-");
    }
    entry.resize(length);
    if (i % 2 == 0) entry[length / 2] = '/';
    std::string url;
    bool in_path = false;
    for (const char c : entry) {
      in_path = in_path || c == '/';
      if (c != '*') {
        url += c;
        continue;
      }
      const int taken = static_cast<int>(random() % 9);
      for (int k = 0; k < taken; ++k) url += pick(in_path ? "abcde.-abcde.-/?" : "abcde.-");
    }
    if (url.size() > kMaxUrl) url.resize(kMaxUrl);
    if (i % 4 >= 2 && !url.empty()) url[random() % url.size()] = 'z';
    cases.push_back({std::move(entry), std::move(url)});
  }
}

// "p/*.L0*.c*.L1*.c..." against "p/L0.cL1.c...", of about n bytes: each label
// Li is i behind first.
void found_dots(int n, const std::string &first, std::vector<Case> &cases) {
  Case c{kPath, kPath};
  for (int i = 0; static_cast<int>(c.entry.size()) < n; ++i) {
    const std::string label = cat(first, std::to_string(i));
    c.entry += cat("*.", label, "*.c");
    c.url += cat(label, ".c");
  }
  cases.push_back(std::move(c));
}

// A random text of length bytes drawn from alphabet (or, when it is null,
// from every byte but NUL).
std::string random_text(std::mt19937 &random, std::size_t length, const char *alphabet) {
  std::string text;
  const std::size_t size = alphabet != nullptr ? std::strlen(alphabet) : 255;
  while (text.size() < length) {
    const std::size_t pick = random() % size;
    text += alphabet != nullptr ? alphabet[pick] : static_cast<char>(pick + 1);
  }
  return text;
}

// A length between n / 8 and n.
std::size_t random_length(std::mt19937 &random, int n) {
  return static_cast<std::size_t>(n / 8 + static_cast<int>(random() % (n - n / 8 + 1)));
}

// Entries over "ab./" that begin with a '*' and have one every 3 to 20
// bytes, against random text over the same bytes: each search is short, and
// a match ends where a segment or the text runs out.
void random_over_ab_dot_slash(int n, std::vector<Case> &cases) {
  std::mt19937 random(static_cast<unsigned>(n) + 1);
  for (int i = 0; i < 32; ++i) {
    const std::size_t length = random_length(random, n);
    std::string entry;
    while (entry.size() < length) {
      entry += '*';
      entry += random_text(random, 3 + random() % 18, "ab./");
    }
    entry.resize(length);
    cases.push_back({std::move(entry), random_text(random, random_length(random, n), "ab./")});
  }
}

// Entries drawn from "*.ab" and from "**.a/" (stars and dots everywhere),
// each beginning with a '*', against random text over "ab./".
void random_star_dot_entries(int n, std::vector<Case> &cases) {
  std::mt19937 random(static_cast<unsigned>(n) + 2);
  for (int i = 0; i < 32; ++i) {
    std::string entry =
        cat("*", random_text(random, random_length(random, n), i % 2 == 0 ? "*.ab" : "**.a/"));
    cases.push_back({std::move(entry), random_text(random, random_length(random, n), "ab./")});
  }
}

// "*.q*R1*R2..." (each R 8 random bytes) against random text of every byte
// value: the first segment is missed at once, so nothing but that one search
// may cost time in proportion to the text.
void missed_first_segment(int n, std::vector<Case> &cases) {
  std::mt19937 random(static_cast<unsigned>(n) + 3);
  for (int i = 0; i < 16; ++i) {
    std::string entry = "*.q";
    while (static_cast<int>(entry.size()) + 9 <= n) {
      std::string piece = random_text(random, 8, nullptr);
      for (char &c : piece)
        if (c == '*') c = '+';
      entry += cat("*", piece);
    }
    cases.push_back({std::move(entry), random_text(random, static_cast<std::size_t>(n), nullptr)});
  }
}

}  // namespace

const std::vector<Shape> kShapes = {
    // No star: a byte-by-byte comparison that matches.
    {"exact",
     [](int n, std::vector<Case> &cases) { one(cases, std::string(n, 'a'), std::string(n, 'a')); },
     true},
    // "*a*a*...*b" against "aaa...": every segment found at once, the last
    // one never.
    {"star_per_byte",
     [](int n, std::vector<Case> &cases) {
       one(cases, repeated("*a", n / 2 - 1) + "*b", std::string(n, 'a'));
     },
     true},
    // A long segment that is found only at the end of the URL.
    {"segment_at_end",
     [](int n, std::vector<Case> &cases) {
       one(cases, cat("*", std::string(n / 2, 'a'), "b"), std::string(n, 'a') + "b");
     },
     true},
    // "p/*.a*.a*..." against "p/aaa...": no segment is ever found, each one
    // matches at its own place without its '.'.
    {"dot_segments",
     [](int n, std::vector<Case> &cases) {
       one(cases, cat(kPath, repeated("*.a", n / 3)), cat(kPath, std::string(n, 'a')));
     },
     true},
    // The same with a '.' at the end of the URL, so that every segment has
    // somewhere to look.
    {"dot_segments_dotted_url",
     [](int n, std::vector<Case> &cases) {
       one(cases, cat(kPath, repeated("*.a", n / 3)), cat(kPath, std::string(n, 'a'), "."));
     },
     true},
    // Different segments, each found at its own place without its '.', and a
    // '.' at the end of the URL.
    {"distinct_dot_segments",
     [](int n, std::vector<Case> &cases) {
       Case c;
       distinct_labels(n, c.entry, c.url);
       c.url += ".";
       cases.push_back(std::move(c));
     },
     true},
    // The same, but the '.' comes right after the labels and a long tail
    // follows it, so that every segment has a long way to look.
    {"distinct_dot_segments_long_tail",
     [](int n, std::vector<Case> &cases) {
       Case c;
       distinct_labels(n, c.entry, c.url);
       c.url += cat(".", std::string(n, 'z'));
       cases.push_back(std::move(c));
     },
     true},
    // A typical subdomain entry, long, against a long URL that it misses.
    {"subdomain_miss",
     [](int n, std::vector<Case> &cases) {
       one(cases, cat("*.", repeated("sub.", n / 8), "example.com"),
           cat(repeated("www.", n / 4), "other.org/", std::string(n / 2, 'p')));
     },
     true},
    // Random entries and the URLs made from them.
    {"random_entries", random_cases, true},
    // A host '*' whose segment stands only in the path: the search ends at
    // the '/', where the plain rules scan the whole URL.
    {"host_star_segment_in_path",
     [](int n, std::vector<Case> &cases) {
       one(cases, cat("*.", std::string(n / 2, 'e'), ".com"),
           cat("evil.net/?", std::string(n - 16 - n / 2, 'p'), ".", std::string(n / 2, 'e'),
               ".com"));
     },
     true},
    // "*a*a*...*b" against a host of 'a's and a path of 'a's and a 'b': each
    // search of a host '*' stops at the first '/'.
    {"host_stars_before_path",
     [](int n, std::vector<Case> &cases) {
       one(cases, repeated("*a", n / 4) + "*b",
           cat(std::string(n / 2, 'a'), "/", std::string(n / 2, 'a'), "b"));
     },
     true},
    // "*.a*.a..." against a host of 'a's followed by a query of ".a": every
    // segment occurs, but only behind the '?'. The first is relaxed; the
    // second, behind a label, may not be, and the match ends there.
    {"dot_segments_query_behind",
     [](int n, std::vector<Case> &cases) {
       one(cases, repeated("*.a", n / 6), cat(std::string(n / 2, 'a'), "?", repeated(".a", n / 4)));
     },
     true},
    // The worst shape known: distinct '.' segments, found nowhere, against a
    // host of their labels and a dotted tail without a host barrier. Every
    // failed search runs over the whole tail, in the plain rules and in the
    // matcher alike.
    {"distinct_dot_segments_dotted_tail",
     [](int n, std::vector<Case> &cases) {
       Case c;
       distinct_labels(n, c.entry, c.url);
       c.url += repeated(".z", n / 4);
       cases.push_back(std::move(c));
     },
     false},
    // Distinct '.' segments, each missed and relaxed, each followed by a
    // segment ".c" found right away ("p/*.k0*.c*.k1*.c..." against
    // "p/k0.ck1.c..."): the text behind every failed search is full of
    // dots.
    {"distinct_dot_segments_found_dots",
     [](int n, std::vector<Case> &cases) { found_dots(n, "k", cases); }, false},
    // Random entries and random text, independent of each other.
    {"random_over_ab_dot_slash", random_over_ab_dot_slash, true},
    {"random_star_dot_entries", random_star_dot_entries, true},
    {"missed_first_segment", missed_first_segment, true},
};

std::vector<Case> cases_at_bounds(const Shape &shape) {
  for (int n = static_cast<int>(kMaxUrl);; n -= 8) {
    std::vector<Case> cases;
    shape.build(n, cases);
    bool fits = true;
    for (const Case &c : cases)
      fits = fits && c.entry.size() <= kMaxEntry && c.url.size() <= kMaxUrl;
    if (fits) return cases;
  }
}

int run_matcher(std::vector<Case> &cases) {
  int matches = 0;
  for (Case &c : cases) matches += fwhub::whitelist::match(c.entry, c.url) ? 1 : 0;
  return matches;
}

int run_plain(const std::vector<Case> &cases) {
  int matches = 0;
  for (const Case &c : cases) matches += reference::match(c.entry, c.url) ? 1 : 0;
  return matches;
}

std::string generated_whitelist(int entries) {
  std::string content;
  for (int i = 0; i < entries; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 5) {
      case 0: content += cat("host", n, ".example", std::to_string(i % 97), ".com"); break;
      case 1: content += cat("*.domain", n, ".org"); break;
      case 2: content += cat("intranet", n, ".corp.local/*"); break;
      case 3: content += cat("*.cdn", n, ".*.net/*"); break;
      default: content += cat("portal", n, ".example.com/app/*/view"); break;
    }
    content += '\n';
  }
  return content;
}

int read_and_print_only(std::FILE *file) {
  char buffer[fwhub::whitelist::kLineBuffer];
  int lines = 0;
  while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
    std::size_t length = std::strlen(buffer);
    if (length > 0 && buffer[length - 1] == '\n') --length;
    std::printf("Read line from whitelist: %.*s\n", static_cast<int>(length), buffer);
    if (length >= 3) std::printf("final chars: %.2s\n", buffer + length - 2);
    ++lines;
  }
  return lines;
}

}  // namespace bench
