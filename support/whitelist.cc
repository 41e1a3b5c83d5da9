// The whitelist matcher and the library's whitelist functions. The reading
// of a file lives in whitelist_reader.cc, shared with webrelay-whitelist.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "internal.h"
#include "support.h"
#include "terminal.h"
#include "whitelist_reader.h"

namespace fwhub::whitelist {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

// The bytes that a '*' in the host part never stands for: it must not reach
// into the path (browsers read '\' as '/'), the query or the fragment, nor
// over a scheme such as "javascript:" or a port in front of a path.
constexpr const char *kHostBarriers = "/\\?#:";
// A run behind other characters of the host takes no '@' either: what an
// '@' ends is a user name, and the browser goes to the host behind it
// ("example.com:*/app/*" must not take "1@evil.net"). A run that begins the
// entry may take one: the listed name still follows ("user@www.example.com").
constexpr const char *kInnerHostBarriers = "/\\?#:@";

}  // namespace

std::size_t Url::find_first_host_barrier() const {
  return first_host_barrier_ = std::strcspn(text_.data(), kHostBarriers);
}

std::size_t Url::find_first_inner_host_barrier() const {
  return first_inner_host_barrier_ = std::strcspn(text_.data(), kInnerHostBarriers);
}

std::size_t Url::find_first_dot() const {
  const void *dot = std::memchr(text_.data(), '.', text_.size());
  return first_dot_ = dot != nullptr
                          ? static_cast<std::size_t>(static_cast<const char *>(dot) - text_.data())
                          : text_.size();
}

// Asked only once a '.' was found.
std::size_t Url::find_last_dot() const {
  const void *dot = memrchr(text_.data(), '.', text_.size());
  return last_dot_ = static_cast<std::size_t>(static_cast<const char *>(dot) - text_.data());
}

namespace {

// What the searches of one match have learnt about the text. Each fact
// holds from some text position on, and stays true as the position only
// moves forward; the facts spare repeated scans of the same text.
class TextFacts {
 public:
  explicit TextFacts(const Url &url) : url_(url), text_(url.text()) {}

  // The first byte at or after t that a run behind other characters of the
  // host does not take; the text's end when there is none. (A run that
  // begins the entry starts at the text's start: the URL knows its barrier.)
  std::size_t inner_barrier_from(std::size_t t) {
    if (!barrier_known_ || barrier_ < t) {
      barrier_known_ = true;
      barrier_ =
          t <= url_.first_inner_host_barrier()
              ? url_.first_inner_host_barrier()
              : std::min(t + std::strcspn(text_.data() + t, kInnerHostBarriers), text_.size());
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
      if (from < text_.size() && end - from > segment.size() + kFewStarts)
        end = std::min(end, last_dot() + segment.size());
    }
    if (from < end && end - from >= segment.size()) {
      const std::size_t found = search(segment, from, end);
      if (found != kNone) return found;
    }
    absent_ = segment;
    absent_limit_ = limit;
    return kNone;
  }

 private:
  // The first occurrence of segment within text_[from, end), looked for by
  // its first byte, as the plain rules do. After a few false starts memmem
  // takes over: it prepares each search over the whole segment, and then
  // scans in linear time whatever the text.
  std::size_t search(std::string_view segment, std::size_t from, std::size_t end) const {
    const std::size_t last_start = end - segment.size();
    int false_starts = 0;
    for (std::size_t at = from; at <= last_start; ++at) {
      // Most segments are found right where the search begins.
      if (text_[at] != segment.front()) {
        const void *first = std::memchr(text_.data() + at, segment.front(), last_start + 1 - at);
        if (first == nullptr) return kNone;
        at = static_cast<std::size_t>(static_cast<const char *>(first) - text_.data());
      }
      // The second byte rules out most false starts without a call.
      if (segment.size() == 1 ||
          (text_[at + 1] == segment[1] &&
           std::memcmp(text_.data() + at + 2, segment.data() + 2, segment.size() - 2) == 0))
        return at;
      if (++false_starts == kFalseStarts) {
        const void *found =
            memmem(text_.data() + at + 1, end - at - 1, segment.data(), segment.size());
        return found != nullptr
                   ? static_cast<std::size_t>(static_cast<const char *>(found) - text_.data())
                   : kNone;
      }
    }
    return kNone;
  }
  static constexpr int kFalseStarts = 8;
  static constexpr std::size_t kFewStarts = 64;

  std::size_t next_dot(std::size_t t) {
    if (!next_dot_known_ || next_dot_ < t) {
      next_dot_known_ = true;
      if (t <= url_.first_dot()) {
        next_dot_ = url_.first_dot();
      } else {
        const void *dot = std::memchr(text_.data() + t, '.', text_.size() - t);
        next_dot_ = dot != nullptr
                        ? static_cast<std::size_t>(static_cast<const char *>(dot) - text_.data())
                        : text_.size();
      }
    }
    return next_dot_;
  }

  std::size_t last_dot() const { return url_.last_dot(); }

  const Url &url_;
  std::string_view text_;
  std::size_t barrier_ = 0;
  bool barrier_known_ = false;
  std::size_t next_dot_ = 0;
  bool next_dot_known_ = false;
  std::string_view absent_;       // a segment that does not occur ...
  std::size_t absent_limit_ = 0;  // ... from the text position up to here
};

// A run of other characters this short is compared byte by byte, a longer
// one with memcmp.
constexpr std::size_t kShortRun = 8;

// The next '*' at or after p, or the pattern's end.
std::size_t next_star(std::string_view pattern, std::size_t p) {
  // A segment of one byte ("*a*a") needs no call.
  if (p + 1 < pattern.size() && pattern[p + 1] == '*') return p + 1;
  const void *star = std::memchr(pattern.data() + p, '*', pattern.size() - p);
  if (star == nullptr) return pattern.size();
  return static_cast<std::size_t>(static_cast<const char *>(star) - pattern.data());
}

// The steps of the format, one by one; p and t are the pattern and the text
// positions. Only the first usable occurrence of a segment is ever tried:
// there is no backtracking. On a mismatch, decided_by is set to the end of
// the pattern bytes that the answer depends on.
bool match_steps(std::string_view pattern, const Url &url, std::vector<StarTake> *takes,
                 std::size_t &decided_by) {
  const std::string_view text = url.text();
  const std::size_t P = pattern.size();
  const std::size_t T = text.size();
  TextFacts facts(url);
  // The entry's first '/': the runs of stars behind it are in its path.
  // Looked up at the first run.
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
      decided_by = P;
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
      decided_by = P;
      return p == P;
    }
    // 3. Other characters stand for themselves: the run up to the next '*'
    // at once. When the text ends inside it, step 2 follows.
    if (pattern[p] != '*') {
      // Most entries differ from the URL in their first byte.
      if (pattern[p] != text[t]) {
        decided_by = p + 1;
        return false;
      }
      const std::size_t run_end = next_star(pattern, p);
      const std::size_t n = std::min(run_end - p, T - t);
      if (n <= kShortRun) {
        for (const std::size_t end = p + n; p < end; ++p, ++t) {
          if (pattern[p] != text[t]) {
            decided_by = p + 1;
            return false;
          }
        }
        continue;
      }
      if (std::memcmp(pattern.data() + p, text.data() + t, n) != 0) {
        decided_by = p + n;
        return false;
      }
      p += n;
      t += n;
      continue;
    }
    // 4. A run of stars; at the end of the entry it takes the rest, whatever
    // it holds.
    const std::size_t stars = p;
    while (p < P && pattern[p] == '*') ++p;
    if (p == P) {
      took(stars, p, t, T);
      return true;
    }
    // 5. The first occurrence of the segment. A run in front of the entry's
    // first '/' stays in the host: the occurrence must begin at or before
    // the next host barrier, so that the run takes none. The entry's first
    // run begins at the text's start.
    const std::size_t segment_end = next_star(pattern, p);
    const std::string_view segment(pattern.data() + p, segment_end - p);
    if (host_end == kNone) host_end = std::min(pattern.find('/'), P);
    std::size_t limit = T;
    if (stars < host_end) {
      const std::size_t barrier =
          stars == 0 ? url.first_host_barrier() : facts.inner_barrier_from(t);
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
    // the very place of the '*'.
    if (segment.front() == '.' && T - t >= segment.size() - 1 &&
        (segment.size() == 1 || text[t] == segment[1]) &&
        std::memcmp(text.data() + t, segment.data() + 1, segment.size() - 1) == 0) {
      took(stars, p, t, t);
      t += segment.size() - 1;
      p = segment_end;
      continue;
    }
    decided_by = segment_end;
    return false;
  }
}

}  // namespace

bool match(std::string_view pattern, const Url &url, std::vector<StarTake> *takes) {
  std::size_t decided_by;
  return match_steps(pattern, url, takes, decided_by);
}

Attempt match_entry(std::string_view entry, const Url &url, std::vector<StarTake> *takes) {
  std::size_t decided_by = 0;
  if (match_steps(entry, url, takes, decided_by)) return Attempt::kFirst;
  if (takes != nullptr) takes->clear();
  // The second attempt, without the trailing "/*", takes the same steps as
  // the first up to the bytes it lacks: a mismatch decided in front of them
  // stands.
  const std::size_t shortened = entry.size() - 2;
  if (entry.size() >= 3 && entry.ends_with("/*") && decided_by > shortened) {
    if (match_steps(entry.substr(0, shortened), url, takes, decided_by)) return Attempt::kSecond;
    if (takes != nullptr) takes->clear();
  }
  return Attempt::kNoMatch;
}

}  // namespace fwhub::whitelist

namespace {

namespace whitelist = fwhub::whitelist;

// Reads entries up to the first match, echoing them escaped when `escape`.
int check_stream(const char *normalized_url, FILE *file, bool escape) {
  const whitelist::Url url{std::string_view(normalized_url)};
  whitelist::Reader reader(file);
  whitelist::Piece entry;
  // Stops at the first match: no further entry is read.
  while (reader.next_entry(entry)) {
    whitelist::normalize_entry(entry);
    if (escape)
      fwhub::print_shown("Read line from whitelist: ", {entry.text, entry.length}, "\n", true);
    else
      std::printf("Read line from whitelist: %s\n", entry.text);
    const whitelist::Attempt attempt = whitelist::match_entry({entry.text, entry.length}, url);
    if (attempt != whitelist::Attempt::kFirst && entry.length >= 3)
      fwhub::print_shown("final chars: ", {entry.text + entry.length - 2, 2}, "\n", escape);
    if (attempt != whitelist::Attempt::kNoMatch) return 1;
  }
  return 0;
}

// The check of is_in_url_whitelist, the file opened by open_file() once the
// progress lines are out.
template <typename Open>
int check_url(const char *url, const char *whitelist_path, Open &&open_file) noexcept {
  fatal_if(url == nullptr, L"Der Funktion is_in_url_whitelist wurde kein URL übergeben.");
  // An address or a path with terminal controls is shown escaped on a
  // terminal; a pipe or a file gets the exact bytes.
  const bool escape = fwhub::stdout_is_terminal();
  fwhub::print_shown("* Check URL '", url, "' in whitelist '", escape);
  fwhub::print_shown("", whitelist_path != nullptr ? whitelist_path : "(null)", "'\n", escape);
  const fwhub::CString lowered(lowercase_dup(url));
  // Without memory for the copy the URL counts as not listed: it then goes
  // to the remote browser, the safe side.
  if (!lowered) return 0;
  const char *normalized = whitelist::skip_web_scheme(lowered.get());
  fwhub::print_shown("URL to compare is now: ", normalized, "\n", escape);
  const fwhub::File file = open_file();
  if (!file) return 0;
  return check_stream(normalized, file.get(), escape);
}

}  // namespace

namespace fwhub::whitelist {

int is_in_open_url_whitelist(const char *url, const char *whitelist_path, File file) noexcept {
  return check_url(url, whitelist_path, [&file] { return std::move(file); });
}

}  // namespace fwhub::whitelist

extern "C" {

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
  return check_stream(normalized_url, file, fwhub::stdout_is_terminal());
}

int is_in_url_whitelist(const char *url, const char *whitelist_path) noexcept {
  return check_url(url, whitelist_path, [whitelist_path] {
    return fwhub::File(whitelist_path != nullptr ? std::fopen(whitelist_path, "re") : nullptr);
  });
}

}  // extern "C"
