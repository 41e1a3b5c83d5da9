// The library's side of the browser-truth test (host_truth.js): generates
// addresses from a fixed seed, in the forms that hide or rewrite a host (user
// information, separators and their percent-encodings, Unicode look-alikes,
// IPv4 numbers in every form, schemes in every case, none, "//"), asks
// is_in_url_whitelist about each against a whitelist of each entry, and
// writes what it found:
//   E <index> <entry>        each entry, as written in its whitelist
//   L <index> <address hex>  each address the library opens locally
//   T <addresses> <checks>   how many addresses and (address, entry) pairs
// The whitelists are written below the folder given as the first argument;
// the progress lines of the library go to /dev/null.
//   host_truth_cases FOLDER [ADDRESSES]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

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
};

// Pieces of an address; each address draws one piece or more of each kind.
const char *const kSchemes[] = {
    "",          "",        "http://",    "https://",  "HTTP://",        "HtTpS://",
    "//",        "http:/",  "https:\\\\", "http:",     "ftp://",         "ws://",
    "https:/\\", "hTTp://", "HTTPS:",     "\thttp://", "http://http://",
};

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
    "www.google.com",  "google.com",       "example.com",
    "www.example.com", "b1.evil.net",      "evil.net",
    "10.1.2.3",        "10.1.2.",          "127.0.0.2",
    "[::1]",           "localhost",        "a.corp.example",
    "img.cdn.eu.net",  "wwwexample.com",   "example.com.evil.net",
    "0x0a.1.2.3",      "012.1.2.3",        "167772163",
    "10.1.2.3.",       "10.1.2.03",        "0.0.0.0",
    "EXAMPLE.COM",     "www.example.com.",
};
const char *const kPorts[] = {"", "", "", ":1", ":8080", ":", ":0443", ":443", ":x", ":1@evil.net"};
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
};

template <typename T, std::size_t N>
const char *pick(std::mt19937 &random, T (&pieces)[N]) {
  return pieces[random() % N];
}

std::string address(std::mt19937 &random) {
  std::string text = pick(random, kSchemes);
  if (random() % 3 == 0) text += pick(random, kUsers);
  if (random() % 2 == 0) {
    text += pick(random, kHosts);
  } else {
    // A host of names and separators, most often joined by '.'.
    const int pieces = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < pieces; ++i) {
      if (i > 0) text += random() % 2 == 0 ? "." : pick(random, kSeparators);
      text += pick(random, kNames);
    }
    if (random() % 6 == 0) text += pick(random, kSeparators);
  }
  text += pick(random, kPorts);
  text += pick(random, kRests);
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
    for (std::size_t e = 0; e < lists.size(); ++e) {
      ++checks;
      if (is_in_url_whitelist(text.c_str(), lists[e].c_str()) == 1)
        std::fprintf(out, "L %zu %s\n", e, hex(text).c_str());
    }
  }
  std::fprintf(out, "T %ld %ld\n", addresses, checks);
  return std::fclose(out) == 0 ? 0 : 2;
}
