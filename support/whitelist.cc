// The whitelist matcher and the library's whitelist functions. The reading
// of a file lives in whitelist_reader.cc, shared with webrelay-whitelist.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "internal.h"
#include "support.h"
#include "whitelist_reader.h"

namespace fwhub::whitelist {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

// The bytes that a '*' in the host part never stands for: it must not reach
// into the path (browsers read '\' as '/'), the query or the fragment, nor
// over a scheme such as "javascript:" or a port in front of a path.
constexpr bool is_host_barrier(char c) {
  return c == '/' || c == '\\' || c == '?' || c == '#' || c == ':';
}

// What the searches of one match have learnt about the text. Each fact
// holds from some text position on, and stays true as the position only
// moves forward; the facts spare repeated scans of the same text.
class TextFacts {
 public:
  explicit TextFacts(std::string_view text) : text_(text) {}

  // The first host barrier at or after t; the text's end when there is none.
  std::size_t barrier_from(std::size_t t) {
    if (!barrier_known_ || barrier_ < t) {
      barrier_ = t;
      while (barrier_ < text_.size() && !is_host_barrier(text_[barrier_])) ++barrier_;
      barrier_known_ = true;
    }
    return barrier_;
  }

  // Where the first occurrence of segment that begins at or after t and ends
  // by limit begins; kNone when there is none.
  std::size_t find(std::string_view segment, std::size_t t, std::size_t limit) {
    // Entries repeat segments ("*.a*.a"): a failed search answers the same
    // search again, from a later position and within a smaller window.
    if (limit <= absent_limit_ && segment == absent_) return kNone;
    std::size_t from = t;
    std::size_t end = limit;
    if (segment.front() == '.') {
      // An occurrence begins at a '.', from the next one to the last one:
      // a failed search then skips the text outside the dots, which is
      // where the '.' relaxation finds its labels.
      from = next_dot(t);
      if (from < text_.size()) end = std::min(end, last_dot() + segment.size());
    }
    if (from < end && end - from >= segment.size()) {
      const void *found = memmem(text_.data() + from, end - from, segment.data(), segment.size());
      if (found != nullptr)
        return static_cast<std::size_t>(static_cast<const char *>(found) - text_.data());
    }
    absent_ = segment;
    absent_limit_ = limit;
    return kNone;
  }

 private:
  std::size_t next_dot(std::size_t t) {
    if (!next_dot_known_ || next_dot_ < t) {
      const void *dot = std::memchr(text_.data() + t, '.', text_.size() - t);
      next_dot_ = dot != nullptr ? static_cast<std::size_t>(static_cast<const char *>(dot) - text_.data())
                                 : text_.size();
      next_dot_known_ = true;
    }
    return next_dot_;
  }

  // Only asked once the text is known to hold a '.'.
  std::size_t last_dot() {
    if (last_dot_ == kNone) {
      last_dot_ = static_cast<std::size_t>(
          static_cast<const char *>(memrchr(text_.data(), '.', text_.size())) - text_.data());
    }
    return last_dot_;
  }

  std::string_view text_;
  std::size_t barrier_ = 0;
  bool barrier_known_ = false;
  std::size_t next_dot_ = 0;
  bool next_dot_known_ = false;
  std::size_t last_dot_ = kNone;
  std::string_view absent_;      // a segment that does not occur ...
  std::size_t absent_limit_ = 0;  // ... from the text position up to here
};

void record(std::vector<StarTake> *takes, std::string_view stars, std::string_view taken) {
  if (takes != nullptr) takes->push_back({stars, taken});
}

}  // namespace

// The steps of the format, one by one; p and t are the pattern and the text
// positions. Only the first usable occurrence of a segment is ever tried:
// there is no backtracking.
bool match(std::string_view pattern, std::string_view text, std::vector<StarTake> *takes) {
  const std::size_t P = pattern.size();
  const std::size_t T = text.size();
  TextFacts facts(text);
  std::size_t host_end = kNone;  // the entry's first '/', looked up at the first '*'
  bool host_end_known = false;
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
        if (p > run) record(takes, pattern.substr(run, p - run), text.substr(T));
        else ++p;
      }
      return p == P;
    }
    // 3. Other characters stand for themselves: the run up to the next '*'
    // at once. When the text ends inside it, step 2 follows.
    if (pattern[p] != '*') {
      const std::size_t run_end = std::min(pattern.find('*', p), P);
      const std::size_t n = std::min(run_end - p, T - t);
      if (pattern.compare(p, n, text.substr(t, n)) != 0) return false;
      p += n;
      t += n;
      continue;
    }
    // 4. A run of stars; at the end of the entry it takes the rest, whatever
    // it holds.
    const std::size_t stars = p;
    while (p < P && pattern[p] == '*') ++p;
    const std::string_view run = pattern.substr(stars, p - stars);
    if (p == P) {
      record(takes, run, text.substr(t));
      return true;
    }
    // 5. The first occurrence of the segment. A run in front of the entry's
    // first '/' stays in the host: its occurrence must begin at or before
    // the first host barrier.
    const std::size_t segment_end = std::min(pattern.find('*', p), P);
    const std::string_view segment = pattern.substr(p, segment_end - p);
    if (!host_end_known) {
      host_end = pattern.find('/');
      host_end_known = true;
    }
    const std::size_t limit =
        stars < host_end ? std::min(T, facts.barrier_from(t) + segment.size()) : T;
    const std::size_t found = facts.find(segment, t, limit);
    if (found != kNone) {
      record(takes, run, text.substr(t, found - t));
      t = found + segment.size();
      p = segment_end;
      continue;
    }
    // 6. No usable occurrence: "*.example.com" also covers "example.com" at
    // the very place of the '*'.
    if (segment.front() == '.' && text.substr(t).starts_with(segment.substr(1))) {
      record(takes, run, text.substr(t, 0));
      t += segment.size() - 1;
      p = segment_end;
      continue;
    }
    return false;
  }
}

}  // namespace fwhub::whitelist

namespace {

namespace whitelist = fwhub::whitelist;

struct FileCloser {
  void operator()(FILE *f) const noexcept { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

}  // namespace

extern "C" {

char *trim_line(char *line) { return whitelist::trim(line).text; }

char *lowercase_dup(const char *text) {
  char *copy = fwhub::dup_string(text);
  if (copy != nullptr) {
    for (char *c = copy; *c != '\0'; ++c) *c = fwhub::to_lower_ascii(*c);
  }
  return copy;
}

char *skip_prefix(const char *text, const char *prefix) {
  std::size_t i = 0;
  for (; prefix[i] != '\0'; ++i) {
    // text ends earlier: its NUL differs from the prefix's character.
    if (fwhub::to_lower_ascii(text[i]) != fwhub::to_lower_ascii(prefix[i]))
      return const_cast<char *>(text);
  }
  return const_cast<char *>(text + i);
}

int url_pattern_match(char *pattern, const char *text) {
  return whitelist::match(pattern, text) ? 1 : 0;
}

int check_whitelist_stream(const char *normalized_url, FILE *file) {
  const std::string_view url(normalized_url);
  whitelist::Reader reader(file);
  whitelist::Piece entry;
  // Stops at the first match: no further entry is read.
  while (reader.next_entry(entry)) {
    whitelist::normalize_entry(entry);
    std::printf("Read line from whitelist: %s\n", entry.text);
    const whitelist::Attempt attempt = whitelist::match_entry({entry.text, entry.length}, url);
    if (attempt != whitelist::Attempt::kFirst && entry.length >= 3)
      std::printf("final chars: %s\n", entry.text + entry.length - 2);
    if (attempt != whitelist::Attempt::kNoMatch) return 1;
  }
  return 0;
}

int is_in_url_whitelist(const char *url, const char *whitelist_path) {
  fatal_if(url == nullptr, L"Der Funktion is_in_url_whitelist wurde kein URL übergeben.");
  std::printf("* Check URL '%s' in whitelist '%s'\n", url,
              whitelist_path != nullptr ? whitelist_path : "(null)");
  const fwhub::CString lowered(lowercase_dup(url));
  // Without memory for the copy the URL counts as not listed: it then goes
  // to the remote browser, the safe side.
  if (!lowered) return 0;
  const char *normalized = whitelist::skip_web_scheme(lowered.get());
  std::printf("URL to compare is now: %s\n", normalized);
  if (whitelist_path == nullptr) return 0;
  const File file(std::fopen(whitelist_path, "re"));
  if (!file) return 0;
  return check_whitelist_stream(normalized, file.get());
}

}  // extern "C"
