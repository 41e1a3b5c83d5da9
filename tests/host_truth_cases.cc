// The library's side of the browser-truth test (host_truth.js): generates
// addresses from a fixed seed, in the forms that hide or rewrite a host (user
// information, separators and their percent-encodings, Unicode look-alikes,
// IPv4 numbers in every form and names that begin like them, schemes in
// every case, none, any mix of slashes and backslashes behind them, tabs
// and line breaks in every part, empty hosts, default ports, dot segments),
// asks is_in_url_whitelist about each against a whitelist of each entry,
// and writes what it found:
//   E <index> <entry>                  each entry, as written in its whitelist
//   A <index> <address hex> <origin> <idna>
//                                      each address, with the origin that
//                                      its decision record names, and 1 where
//                                      that origin's host is left as written
//                                      for the browser's international names
//   L <entry index> <address index>    each local verdict
//   T <addresses> <checks>             how many addresses and (address,
//                                      entry) pairs
// The whitelists are written below the folder given as the first argument;
// the progress lines of the library go to /dev/null.
//   host_truth_cases FOLDER [ADDRESSES]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "address.h"
#include "audit.h"
#include "support.h"

namespace {

// The entries of the attacks that opened other hosts locally, and typical
// entries beside them.
const char *const kEntries[] = {
    "*google*",
    "*google*/*",
    "example.com*",
    "example.com:*",
    "example.com:*/*",
    "*.example.*",
    "[::1]:*/*",
    "10.1.2.*",
    "www*.example.com",
    "*.example.com",
    "*.example.com/*",
    "*.corp.example",
    "example.com/*",
    "www.*.example.com",
    "127.0.0.*",
    "localhost:*/*",
    "*.example.com*",
    "*.cdn.*.net/*",
    "*.example.com:*/app/*",
    "example.com",
    "https://*.google.com/*",
    "10.1.2.3/*",
    "10.1.*",
    "192.168.*.10",
    "192.168.1.*:8080/*",
    "wiki.acme-corp.example/*",
    "/*",
    "*/app/*",
    "/app/*",
    "*/*",
};

// Pieces of an address; each address draws one piece or more of each kind.
const char *const kSchemes[] = {
    "",          "",        "http://",    "https://",  "HTTP://",        "HtTpS://",
    "//",        "http:/",  "https:\\\\", "http:",     "ftp://",         "ws://",
    "https:/\\", "hTTp://", "HTTPS:",     "\thttp://", "http://http://",
};
// Scheme words for the slashes behind them.
const char *const kSchemeWords[] = {"", "", "http:", "https:", "HTTPS:", "hTTp:"};

// Label-like pieces, taken from the entries' names, and separators with their
// encodings and look-alikes.
const char *const kNames[] = {
    "google",    "www",
    "example",   "com",
    "evil",      "net",
    "corp",      "cdn",
    "eu",        "b1",
    "localhost", "10",
    "1",         "2",
    "3",         "127",
    "0",         "6",
    "256",       "0x0a",
    "012",       "167772163",
    "00",        "0x7f",
    "[::1]",     "[::ffff:10.1.2.3]",
    "xn--",      "_",
    "-",         "app",
    "EXAMPLE",   "Google",
};
const char *const kSeparators[] = {
    ".",
    ".",
    ".",
    ".",
    "..",
    ":",
    "@",
    "/",
    "\\",
    "?",
    "#",
    "%2e",
    "%2E",
    "%2f",
    "%40",
    "%3a",
    "%3f",
    "%23",
    "%5c",
    "%00",
    "\xE3\x80\x82" /* 。 */,
    "\xEF\xBC\x8E" /* ． */,
    "\xEF\xBD\xA1" /* ｡ */,
    "\xE2\x88\x95" /* ∕ */,
    "\xEF\xBC\x8F" /* ／ */,
    "\xEF\xBC\x9F" /* ？ */,
    "\xEF\xBC\x83" /* ＃ */,
    "\xEF\xBC\xA0" /* ＠ */,
    "\xEF\xB9\xAB" /* ﹫ */,
    "\xEF\xBC\x9A" /* ： */,
    "\xE2\x81\x84" /* ⁄ */,
    "\t",
    " ",
    "-",
    "",
    "",
};
const char *const kUsers[] = {
    "google@",
    "google.com@",
    "www.google.com@",
    "example.com@",
    "example.com:1@",
    "user:pw@",
    "a@b@",
    "[::1]:1@",
    "10.1.2.3@",
    "127.0.0.1@",
    "google%40",
    "google\t@",
    "google.com:1@",
    "www.example.com:@",
    ":@",
    "@",
    "example.com%2f@",
    "x.corp.example@",
    "google\xEF\xBC\xA0",
};
const char *const kHosts[] = {
    "www.google.com",
    "google.com",
    "example.com",
    "www.example.com",
    "b1.evil.net",
    "evil.net",
    "10.1.2.3",
    "10.1.2.",
    "127.0.0.2",
    "[::1]",
    "localhost",
    "a.corp.example",
    "img.cdn.eu.net",
    "wwwexample.com",
    "example.com.evil.net",
    "0x0a.1.2.3",
    "012.1.2.3",
    "167772163",
    "10.1.2.3.",
    "10.1.2.03",
    "0.0.0.0",
    "EXAMPLE.COM",
    "www.example.com.",
    "",
    "",
    "10.1.2.3.evil.net",
    "10.1.2.evil.net",
    "127.0.0.1.nip.io",
    "192.168.1.10",
    "192.168.1.10.evil.net",
    "192.168.1.3",
    "wiki.acme-corp.example",
    "app",
    "10.1.2.3.4",
    "[::ffff:a01:203]",
};
// Pieces of IPv4-like names: "A.B.C.D.name", "A.B.C.name".
const char *const kNumbers[] = {"10", "1", "2", "3", "127", "0", "192", "168", "255", "010"};
const char *const kPorts[] = {"",      "",     "",   ":1",          ":8080", ":",
                              ":0443", ":443", ":x", ":1@evil.net", ":80",   ":65536"};
const char *const kRests[] = {
    "",
    "",
    "/",
    "/x",
    "/app/x",
    "?q=google",
    "#.example.com",
    "\\.example.com",
    "/@evil.net",
    "/.example.com",
    "?@evil.net",
    "#@evil.net",
    "\\@evil.net",
    "%2f@evil.net",
    "@evil.net",
    ".evil.net",
    ".example.com@evil.net/",
    "/\xE2\x88\x95",
    "/app/../x",
    "/app/%2e%2E/x",
    "/./app/x",
    "/app\\x",
    "/app/x?y\\z",
    "//x",
    "/app",
};

template <typename T, std::size_t N>
const char *pick(std::mt19937 &random, T (&pieces)[N]) {
  return pieces[random() % N];
}

// A tab, line feed or carriage return somewhere in part, now and then.
std::string maybe_broken(std::mt19937 &random, std::string part) {
  if (random() % 10 != 0) return part;
  static const char kBreaks[] = {'\t', '\n', '\r'};
  part.insert(part.begin() + static_cast<long>(random() % (part.size() + 1)),
              kBreaks[random() % 3]);
  return part;
}

std::string scheme(std::mt19937 &random) {
  if (random() % 2 == 0) return pick(random, kSchemes);
  // 0 to 4 slashes or backslashes, in any mix.
  std::string text = pick(random, kSchemeWords);
  for (unsigned n = random() % 5; n > 0; --n) text += random() % 3 == 0 ? '\\' : '/';
  return text;
}

std::string host(std::mt19937 &random) {
  switch (random() % 6) {
    case 0:
    case 1:
    case 2: return pick(random, kHosts);
    case 3: {
      // An IPv4-like name: three or four numbers, then a name.
      std::string text;
      const unsigned numbers = 3 + random() % 2;
      for (unsigned i = 0; i < numbers; ++i) text += std::string(pick(random, kNumbers)) + ".";
      return text + pick(random, kNames);
    }
    default: {
      // A host of names and separators, most often joined by '.'.
      std::string text;
      const int pieces = 1 + static_cast<int>(random() % 4);
      for (int i = 0; i < pieces; ++i) {
        if (i > 0) text += random() % 2 == 0 ? "." : pick(random, kSeparators);
        text += pick(random, kNames);
      }
      if (random() % 6 == 0) text += pick(random, kSeparators);
      return text;
    }
  }
}

std::string address(std::mt19937 &random) {
  std::string text = maybe_broken(random, scheme(random));
  if (random() % 3 == 0) text += maybe_broken(random, pick(random, kUsers));
  text += maybe_broken(random, host(random));
  text += maybe_broken(random, pick(random, kPorts));
  text += maybe_broken(random, pick(random, kRests));
  return text;
}

std::string hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char c : bytes) {
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fputs("usage: host_truth_cases FOLDER [ADDRESSES]\n", stderr);
    return 2;
  }
  const std::string folder = argv[1];
  const long addresses = argc > 2 ? std::atol(argv[2]) : 25000;
  // The results go where standard output went; the library's progress
  // lines go to /dev/null.
  std::FILE *out = fdopen(dup(STDOUT_FILENO), "w");
  if (out == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) return 2;

  std::vector<std::string> lists;
  for (const char *entry : kEntries) {
    const std::string path = folder + "/entry-" + std::to_string(lists.size()) + ".txt";
    std::FILE *list = std::fopen(path.c_str(), "w");
    if (list == nullptr || std::fprintf(list, "%s\n", entry) < 0 || std::fclose(list) != 0) {
      std::fprintf(stderr, "host_truth_cases: cannot write %s\n", path.c_str());
      return 2;
    }
    std::fprintf(out, "E %zu %s\n", lists.size(), entry);
    lists.push_back(path);
  }
  std::mt19937 random(20261220);
  long checks = 0;
  for (long i = 0; i < addresses; ++i) {
    const std::string text = address(random);
    // The record's origin: the second field of a record of the way
    // "started", which names no list.
    const std::string record =
        webrelay::format_route_record(webrelay::Route::kStarted, text, nullptr);
    std::fprintf(out, "A %ld %s %s %d\n", i, hex(text).c_str(),
                 record.substr(record.find(' ') + 1).c_str(),
                 fwhub::origin_host_left_to_idna(text) ? 1 : 0);
    for (std::size_t e = 0; e < lists.size(); ++e) {
      ++checks;
      if (is_in_url_whitelist(text.c_str(), lists[e].c_str()) == 1)
        std::fprintf(out, "L %zu %ld\n", e, i);
    }
  }
  std::fprintf(out, "T %ld %ld\n", addresses, checks);
  return std::fclose(out) == 0 ? 0 : 2;
}
