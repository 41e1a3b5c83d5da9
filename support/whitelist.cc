// The whitelist matcher and the library's whitelist functions. The reading
// of a file lives in whitelist_reader.cc, the reading of a list and the
// decision in decision.cc, shared with webrelay and webrelay-whitelist.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "address.h"
#include "decision.h"
#include "internal.h"
#include "support.h"
#include "whitelist_reader.h"

namespace fwhub::whitelist {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

// What a run of stars behind other characters of the host never takes: it
// must not reach into the path (browsers read '\' as '/'), the query or the
// fragment, nor over a scheme such as "javascript:" or a port in front of a
// path; nor an '@', which ends a user name and moves the host behind it
// ("example.com:*/app/*" must not take "1@evil.net").
constexpr const char *kInnerHostBarriers = "/\\?#:@";

std::size_t position(std::string_view text, const void *found) {
  return found != nullptr ? static_cast<std::size_t>(static_cast<const char *>(found) - text.data())
                          : text.size();
}

// An entry whose host (in front of its first '/' and of a port's ':') is
// digits, '.' and '*' only names IPv4 addresses: "10.1.2.*",
// "192.168.*.10", "192.168.1.*:8080/*".
// One pass that stops at the first byte that no such host holds: a long
// entry of another kind costs a byte or two.
bool is_ipv4_entry(std::string_view pattern) {
  bool digit = false;
  for (const char c : pattern) {
    if (c == '/' || c == ':') break;
    if (c >= '0' && c <= '9')
      digit = true;
    else if (c != '.' && c != '*')
      return false;
  }
  return digit;
}

}  // namespace

void Url::read_authority() const {
  if (authority_read_) return;
  authority_read_ = true;
  // authority_bounds()'s reading, with the C library's vector searches: the
  // text ends with a NUL and holds none before it.
  authority_end_ = std::strcspn(text_.data(), "/\\?#");
  const void *at = memrchr(text_.data(), '@', authority_end_);
  user_end_ = at != nullptr ? position(text_, at) + 1 : 0;
  first_run_barrier_ = user_end_ + std::strcspn(text_.data() + user_end_, ":/\\?#");
}

Url::Url(const char *text) : Url(std::string_view(text)) {}

Url::Url(const std::string &text) : Url(std::string_view(text)) {}

void Url::note_dots() const {
  if (dots_noted_) return;
  dots_noted_ = true;
  last_dot_ = position(text_, memrchr(text_.data(), '.', text_.size()));
  last_dot_before_.fill(kNoDot);
  // Positions beyond 32 bits are not noted: their segments are searched
  // up to the last '.'.
  for (std::size_t dot = position(text_, std::memchr(text_.data(), '.', text_.size()));
       dot + 1 < text_.size() && dot < kNoDot;) {
    last_dot_before_[static_cast<unsigned char>(text_[dot + 1])] = static_cast<std::uint32_t>(dot);
    dot = position(text_, std::memchr(text_.data() + dot + 1, '.', text_.size() - dot - 1));
  }
}

bool Url::host_is_ipv4() const {
  read_authority();
  return is_dotted_quad(text_.substr(user_end_, first_run_barrier_ - user_end_));
}

namespace {

// What the searches of one match have learnt about the text. Each fact
// holds from some text position on, and stays true as the position only
// moves forward; the facts spare scans of the same text that would make a
// long entry's cost grow with the square of its length.
class TextFacts {
 public:
  explicit TextFacts(const Url &url) : url_(url), text_(url.text()) {}

  // The first byte at or after t that a run of stars behind other
  // characters of the host does not take; the text's end when there is none.
  // ("*a*a*a" asks it at every run.)
  std::size_t inner_barrier_from(std::size_t t) {
    if (barrier_ == kNone || barrier_ < t)
      barrier_ = std::min(t + std::strcspn(text_.data() + t, kInnerHostBarriers), text_.size());
    return barrier_;
  }

  // Where the first occurrence of segment that begins at or after t and ends
  // by limit begins; kNone when there is none.
  std::size_t find(std::string_view segment, std::size_t t, std::size_t limit) {
    // A failed search answers the same search again, from a later position
    // and within a smaller window ("*.a*.a*.a" against "aaa").
    if (limit <= absent_limit_ && segment == absent_) return kNone;
    std::size_t from = t;
    std::size_t end = limit;
    // An occurrence of a '.' segment begins at a '.', from the next one up to
    // the last one that its second byte follows: a failed search skips the
    // labels in front of the next '.' ("*.k0*.k1" against "k0k1") and, once
    // one has failed on this text, the text behind the last ("*.k0*.c*.k1*.c"
    // against "k0.ck1.c"). Until then the searches go without the table of
    // the last dots, which costs a pass over the whole text.
    const bool dotted = segment.front() == '.';
    if (dotted) {
      from = next_dot(t);
      if (url_.dotted_search_failed()) {
        const std::size_t last =
            segment.size() == 1 ? url_.last_dot() : url_.last_dot_before(segment[1]);
        if (last == text_.size()) return kNone;
        end = std::min(end, last + segment.size());
      }
    }
    if (from < end && end - from >= segment.size()) {
      const void *found = memmem(text_.data() + from, end - from, segment.data(), segment.size());
      if (found != nullptr) return position(text_, found);
    }
    if (dotted) url_.note_failed_dotted_search();
    absent_ = segment;
    absent_limit_ = limit;
    return kNone;
  }

 private:
  std::size_t next_dot(std::size_t t) {
    if (next_dot_ == kNone || next_dot_ < t)
      next_dot_ = position(text_, std::memchr(text_.data() + t, '.', text_.size() - t));
    return next_dot_;
  }

  const Url &url_;
  std::string_view text_;
  std::size_t barrier_ = kNone;
  std::size_t next_dot_ = kNone;  // the first '.' at or after the last t asked
  std::string_view absent_;       // a segment that does not occur ...
  std::size_t absent_limit_ = 0;  // ... from the text position up to here
};

}  // namespace

namespace {

// The steps of the format, one by one; p and t are the pattern and the text
// positions. Only the first usable occurrence of a segment is ever tried:
// there is no backtracking.
bool match_text(std::string_view pattern, const Url &url, std::vector<StarTake> *takes) {
  const std::string_view text = url.text();
  const std::size_t P = pattern.size();
  const std::size_t T = text.size();
  TextFacts facts(url);
  // The entry's first '/': the runs of stars in front of it are in the host.
  // Looked up at the first run (most entries differ from the URL before).
  std::size_t host_end = kNone;
  // Notes that the run of stars at pattern[stars, stars_end) took text[from, to).
  const auto took = [&](std::size_t stars, std::size_t stars_end, std::size_t from,
                        std::size_t to) {
    if (takes != nullptr)
      takes->push_back({pattern.substr(stars, stars_end - stars), text.substr(from, to - from)});
  };
  std::size_t p = 0;
  std::size_t t = 0;
  for (;;) {
    // 1. Pattern used up: only slashes may be left in the text.
    if (p == P) {
      while (t < T && text[t] == '/') ++t;
      return t == T;
    }
    // 2. Text used up: only slashes and stars may be left in the pattern.
    if (t == T) {
      while (p < P && (pattern[p] == '/' || pattern[p] == '*')) {
        const std::size_t run = p;
        while (p < P && pattern[p] == '*') ++p;
        if (p > run)
          took(run, p, T, T);
        else
          ++p;
      }
      return p == P;
    }
    // 3. Other characters stand for themselves: the run up to the next '*'
    // at once. When the text ends inside it, step 2 follows.
    if (pattern[p] != '*') {
      if (pattern[p] != text[t]) return false;
      const std::size_t run_end = position(pattern, std::memchr(pattern.data() + p, '*', P - p));
      const std::size_t n = std::min(run_end - p, T - t);
      if (std::memcmp(pattern.data() + p, text.data() + t, n) != 0) return false;
      p += n;
      t += n;
      continue;
    }
    // 4. A run of stars; at the end of the entry it takes the rest, but no
    // '@' of the authority unless it begins the entry too.
    const std::size_t stars = p;
    while (p < P && pattern[p] == '*') ++p;
    if (p == P) {
      if (stars > 0 && t < url.user_end()) return false;
      took(stars, p, t, T);
      return true;
    }
    // 5. The first occurrence of the segment. A run in front of the entry's
    // first '/' stays in the host: the occurrence must begin at or before
    // the run's barrier, so that the run takes none.
    const std::size_t segment_end = position(pattern, std::memchr(pattern.data() + p, '*', P - p));
    const std::string_view segment = pattern.substr(p, segment_end - p);
    if (host_end == kNone) host_end = std::min(pattern.find('/'), P);
    const bool in_host = stars < host_end;
    std::size_t limit = T;
    if (in_host) {
      const std::size_t barrier =
          stars == 0 ? url.first_run_barrier() : facts.inner_barrier_from(t);
      limit = std::min(T, barrier + segment.size());
    }
    const std::size_t found = facts.find(segment, t, limit);
    if (found != kNone) {
      took(stars, p, t, found);
      t = found + segment.size();
      p = segment_end;
      continue;
    }
    // 6. No usable occurrence: "*.example.com" also covers "example.com" at
    // the very place of the '*'. In the host only behind a run that begins
    // the entry or stands behind a '.': "www*.example.com" would join two
    // labels into the name "wwwexample.com".
    const bool may_relax = !in_host || stars == 0 || pattern[stars - 1] == '.';
    if (may_relax && segment.front() == '.' && T - t >= segment.size() - 1 &&
        std::memcmp(text.data() + t, segment.data() + 1, segment.size() - 1) == 0) {
      took(stars, p, t, t);
      t += segment.size() - 1;
      p = segment_end;
      continue;
    }
    return false;
  }
}

}  // namespace

bool match(std::string_view pattern, const Url &url, std::vector<StarTake> *takes) {
  if (!match_text(pattern, url, takes)) return false;
  // Asked only of a match: an entry for IPv4 addresses allows no name, such
  // as 10.1.2.3.evil.net for "10.1.2.*", a name that anyone may register.
  if (!is_ipv4_entry(pattern) || url.host_is_ipv4()) return true;
  if (takes != nullptr) takes->clear();
  return false;
}

Attempt match_entry(std::string_view entry, const Url &url, std::vector<StarTake> *takes) {
  if (match(entry, url, takes)) return Attempt::kFirst;
  if (takes != nullptr) takes->clear();
  if (entry.size() >= 3 && entry.ends_with("/*")) {
    if (match(entry.substr(0, entry.size() - 2), url, takes)) return Attempt::kSecond;
    if (takes != nullptr) takes->clear();
  }
  return Attempt::kNoMatch;
}

}  // namespace fwhub::whitelist

namespace fwhub {

char *trim_line(char *line) noexcept { return whitelist::trim(line).text; }

char *lowercase_dup(const char *text) noexcept {
  char *copy = fwhub::dup_string(text);
  if (copy != nullptr) {
    for (char *c = copy; *c != '\0'; ++c) *c = fwhub::to_lower_ascii(*c);
  }
  return copy;
}

char *skip_prefix(const char *text, const char *prefix) noexcept {
  std::size_t i = 0;
  for (; prefix[i] != '\0'; ++i) {
    // text ends earlier: its NUL differs from the prefix's character.
    if (fwhub::to_lower_ascii(text[i]) != fwhub::to_lower_ascii(prefix[i]))
      return const_cast<char *>(text);
  }
  return const_cast<char *>(text + i);
}

int url_pattern_match(char *pattern, const char *text) noexcept {
  return whitelist::match(pattern, text) ? 1 : 0;
}

int check_whitelist_stream(const char *normalized_url, FILE *file) noexcept {
  // Read as what follows "http://": an address that the browser reads
  // otherwise than written is compared with no entry.
  const whitelist::ComparedUrl compared = whitelist::compared_url_behind_scheme(normalized_url);
  if (!compared.plain || compared.text == nullptr) return 0;
  return whitelist::read_list(file, compared.text, whitelist::progress_echo()).matched ? 1 : 0;
}

int is_in_url_whitelist(const char *url, const char *whitelist_path) noexcept {
  fatal_if(url == nullptr, L"Der Funktion is_in_url_whitelist wurde kein URL übergeben.");
  return whitelist::check_list(url, whitelist_path, whitelist::progress_echo()).reading.matched ? 1
                                                                                                : 0;
}

}  // namespace fwhub
