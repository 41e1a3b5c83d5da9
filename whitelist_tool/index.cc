#include "index.h"

#include <cerrno>
#include <cstring>

#include "handles.h"
#include "list_encoding.h"
#include "list_trust.h"
#include "sha256_digest.h"
#include "whitelist_reader.h"

namespace webrelay::whitelist_tool {
namespace {

namespace whitelist = fwhub::whitelist;

constexpr std::string_view::size_type kNone = std::string_view::npos;

// What ends the text that an entry's literal beginning pins down: the
// authority's ends ('/', '\', '?', '#'), a port's ':' and a user name's '@'.
constexpr const char *kHeadEnds = ":/\\?#@";

std::string_view head_of(std::string_view text) {
  return text.substr(0, text.find_first_of(kHeadEnds));
}

// The reach of one attempt's pattern.
//
// A pattern that does not begin with '*' is compared from the address's
// first byte: the address begins with its text up to the first '*' (or, when
// the address ends first, the rest of the pattern is '/' and '*' alone). So
// when that text holds one of kHeadEnds, or the pattern holds no '*', the
// address's text up to its first byte of kHeadEnds is the pattern's.
//
// A pattern "*.D" (ending there) or "*.DX..." (X beginning with '/', '\',
// '?' or '#'), where D holds none of kHeadEnds, matches only where ".DX"
// occurs at or before the end of the host (a run of '*' that begins the
// entry stays in the host), or, by the '.' relaxation, where the address
// begins with "DX". Either way the authority ends right behind D, which
// holds no '@' and no ':': the host is D or ends in ".D".
EntryReach reach_of_attempt(std::string_view pattern) {
  const std::size_t star = pattern.find('*');
  if (star == kNone) return {Reach::kHead, std::string(head_of(pattern))};
  if (star > 0) {
    const std::string_view literal = pattern.substr(0, star);
    const std::size_t end = literal.find_first_of(kHeadEnds);
    if (end == kNone) return {};
    return {Reach::kHead, std::string(literal.substr(0, end))};
  }
  const std::size_t segment_start = pattern.find_first_not_of('*');
  if (segment_start == kNone) return {};
  const std::size_t segment_end = std::min(pattern.find('*', segment_start), pattern.size());
  const std::string_view segment = pattern.substr(segment_start, segment_end - segment_start);
  if (segment.size() < 2 || segment[0] != '.') return {};
  const std::size_t domain_end = std::min(segment.find_first_of(kHeadEnds, 1), segment.size());
  const std::string_view domain = segment.substr(1, domain_end - 1);
  if (domain.empty()) return {};
  if (domain_end == segment.size()) {
    // "*.D*...": a '*' behind the name may take more of the host.
    if (segment_end != pattern.size()) return {};
  } else if (const char behind = segment[domain_end]; behind == ':' || behind == '@') {
    return {};  // a port, or a user name: the host may lie elsewhere
  }
  return {Reach::kDomain, std::string(domain)};
}

}  // namespace

EntryReach reach_of(std::string_view normalized_entry) {
  const EntryReach first = reach_of_attempt(normalized_entry);
  if (normalized_entry.size() >= 3 && normalized_entry.ends_with("/*") &&
      reach_of_attempt(normalized_entry.substr(0, normalized_entry.size() - 2)) != first)
    return {};
  return first;
}

bool ListIndex::load(const std::string &path, std::string &error) {
  path_ = path;
  entries_.clear();
  by_head_.clear();
  by_domain_.clear();
  any_.clear();
  refusal_.clear();
  // Opened as every list named to the tool is: a regular file (or
  // /dev/null), without waiting, judged on the descriptor that is read.
  fwhub::TrustedList opened = fwhub::open_named_list(path);
  if (!opened.file) {
    const std::string_view refusal = opened.refusal;
    error = refusal.empty() ? std::string("cannot open: ") + std::strerror(opened.error)
            : refusal.starts_with(path + " ") ? std::string(refusal.substr(path.size() + 1))
                                              : std::string(refusal);
    return false;
  }
  const int fd = fileno(opened.file.get());
  // As decide() judges it: such a list takes no part, and no entry of it is read.
  if (std::string fault = fwhub::encoding_fault(fwhub::judge_list_encoding(fd)); !fault.empty()) {
    refusal_ = path + " " + fault;
    return true;
  }
  whitelist::Sha256Digester digester;
  whitelist::DigestingStream stream(fd, digester);
  if (stream.get() == nullptr) {
    error = "cannot be read: no memory";
    return false;
  }
  whitelist::Reader reader(stream.get());
  whitelist::Piece piece;
  errno = 0;
  while (reader.next_entry(piece)) {
    IndexedEntry entry{piece.line, piece.index, std::string(piece.text, piece.length), {}};
    whitelist::normalize_entry(piece);
    entry.normalized.assign(piece.text, piece.length);
    entries_.push_back(std::move(entry));
    add(static_cast<std::uint32_t>(entries_.size() - 1));
  }
  if (reader.failed() || !stream.read_rest()) {
    error = std::string("cannot read: ") + std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  digest_ = stream.digest();
  return true;
}

void ListIndex::add(std::uint32_t entry) {
  EntryReach reach = reach_of(entries_[entry].normalized);
  switch (reach.reach) {
    case Reach::kAny: any_.push_back(entry); break;
    case Reach::kHead: by_head_[std::move(reach.key)].push_back(entry); break;
    case Reach::kDomain: by_domain_[std::move(reach.key)].push_back(entry); break;
  }
}

const IndexedEntry *ListIndex::first_match(const std::string &url) const {
  const whitelist::Url parsed(url);
  const std::string_view text = parsed.text();
  // The entries that may match, each list in the order of the file: by the
  // text's head, by the host and each name behind one of its dots, and those
  // tried for every address.
  using Ids = std::vector<std::uint32_t>;
  const Ids *lists[64];
  std::size_t count = 0;
  lists[count++] = &any_;
  const auto look = [&](const Map &map, std::string_view key) {
    const auto found = map.find(key);
    if (found != map.end()) lists[count++] = &found->second;
  };
  look(by_head_, head_of(text));
  const std::string_view host =
      text.substr(parsed.user_end(), parsed.first_run_barrier() - parsed.user_end());
  look(by_domain_, host);
  for (std::size_t dot = host.find('.'); dot != kNone && count < std::size(lists);
       dot = host.find('.', dot + 1))
    look(by_domain_, host.substr(dot + 1));
  // A host of more labels than the table holds: every entry is tried.
  if (count == std::size(lists)) {
    for (const IndexedEntry &entry : entries_)
      if (whitelist::match_entry(entry.normalized, parsed) != whitelist::Attempt::kNoMatch)
        return &entry;
    return nullptr;
  }
  std::size_t at[std::size(lists)] = {};
  for (;;) {
    std::size_t next = count;
    for (std::size_t i = 0; i < count; ++i)
      if (at[i] < lists[i]->size() &&
          (next == count || (*lists[i])[at[i]] < (*lists[next])[at[next]]))
        next = i;
    if (next == count) return nullptr;
    const IndexedEntry &entry = entries_[(*lists[next])[at[next]++]];
    if (whitelist::match_entry(entry.normalized, parsed) != whitelist::Attempt::kNoMatch)
      return &entry;
  }
}

fwhub::whitelist::Decision ListIndex::decide(std::string_view argument) const {
  // The address is read by the library's one reading, with no list to consult.
  whitelist::Decision decision = whitelist::decide(argument, {});
  whitelist::ConsultedList &list = decision.lists.emplace_back();
  list.role = whitelist::ListRole::kOnly;
  list.path = path_;
  if (decision.refused || decision.host_refused) return decision;
  if (!refusal_.empty()) {
    list.status = whitelist::ListStatus::kRefused;
    list.refusal = refusal_;
    return decision;
  }
  list.digest = digest_;
  const IndexedEntry *entry = first_match(decision.normalized_url);
  if (entry == nullptr) {
    list.status = whitelist::ListStatus::kReadToEnd;
    list.entries = static_cast<int>(entries_.size());
    return decision;
  }
  list.status = whitelist::ListStatus::kMatched;
  list.entries = static_cast<int>(entry - entries_.data()) + 1;
  whitelist::DecidingEntry &deciding = decision.deciding.emplace();
  deciding.line = entry->line;
  deciding.piece = entry->piece;
  deciding.written = entry->written;
  deciding.normalized = entry->normalized;
  std::vector<whitelist::StarTake> takes;
  deciding.attempt = whitelist::match_entry(entry->normalized, decision.normalized_url, &takes);
  for (const whitelist::StarTake &take : takes)
    deciding.takes.push_back({std::string(take.stars), std::string(take.taken)});
  return decision;
}

}  // namespace webrelay::whitelist_tool
