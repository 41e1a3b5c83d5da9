/*
 * Parses webrelay's decision records from syslog or bare journal lines and tallies them against
 * indexed whitelists. count_records reads a stream line by line and passes each non-blank line to
 * read_record. It files each local record under the list whose digest the record names and the
 * entry that begins the record's line. A record whose digest matches no list goes into
 * other_versions, keyed by its escaped path and digest. print_record_counts and record_summary
 * only format a RecordCounts, and per_entry must come from count_records over the same lists in
 * the same order.
 */
#include "records.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <unordered_map>

#include "explain.h"
#include "handles.h"
#include "sha256_digest.h"

namespace webrelay::whitelist_tool {
namespace {

// Only these first words make a line a record; message_of also uses them to accept a bare message
// that has no syslog prefix.
constexpr std::string_view kWays[] = {"local", "handed", "started", "local-failed",
                                      "viewer-failed"};
// The ways that name the deciding entry.
bool is_listed_way(std::string_view way) { return way == "local" || way == "local-failed"; }

bool is_way(std::string_view word) {
  return std::find(std::begin(kWays), std::end(kWays), word) != std::end(kWays);
}

// Lowercase only, so an uppercase escape digit or digest digit is rejected.
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

int hex_value(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// The text of a record's field with its \xHH escapes undone; none when an
// escape is broken.
std::optional<std::string> unescaped(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      result += text[i];
      continue;
    }
    // A backslash needs three more bytes: in "a\x4" (size 4, backslash at 1) i + 3 is 4, so the
    // escape is broken, while "a\x41" yields "aA".
    if (i + 3 >= text.size()) return std::nullopt;
    if (text[i + 1] != 'x' || !is_hex(text[i + 2]) || !is_hex(text[i + 3])) return std::nullopt;
    result += static_cast<char>(hex_value(text[i + 2]) * 16 + hex_value(text[i + 3]));
    // Skips the x and both digits; the loop's ++i then moves past the escape.
    i += 3;
  }
  return result;
}

// text as a record writes it: bytes outside printable ASCII, the blank and
// the backslash as \xHH.
std::string escaped(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string result;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Example: a tab becomes \x09, a backslash \x5c and byte 0xc3 \xc3, all in lowercase hex,
    // which unescaped turns back into the same bytes.
    if (byte <= 0x20 || byte >= 0x7f || c == '\\')
      result += {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0xf]};
    else
      result += c;
  }
  return result;
}

// The message of a syslog line: what follows " webrelay[PID]: " or
// " webrelay: ". A line that begins with a way is the message itself.
std::optional<std::string_view> message_of(std::string_view line) {
  const std::string_view first = line.substr(0, line.find(' '));
  if (is_way(first)) return line;
  // Each occurrence of " webrelay" is tried in turn, so an earlier one not followed by ": " or
  // "[digits]: " is passed over.
  for (std::size_t at = line.find(" webrelay"); at != std::string_view::npos;
       at = line.find(" webrelay", at + 1)) {
    // 9 is the length of " webrelay".
    std::string_view rest = line.substr(at + 9);
    if (rest.starts_with('[')) {
      const std::size_t close = rest.find(']');
      // The brackets must hold one or more digits and nothing else, so "webrelay[]:" and
      // "webrelay[1a]:" are skipped.
      if (close == std::string_view::npos || close == 1 ||
          rest.substr(1, close - 1).find_first_not_of("0123456789") != std::string_view::npos)
        continue;
      rest.remove_prefix(close + 1);
    }
    if (rest.starts_with(": ")) return rest.substr(2);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Record> read_record(std::string_view line, std::string &why) {
  const std::optional<std::string_view> message = message_of(line);
  if (!message) {
    why = "not a record of webrelay";
    return std::nullopt;
  }
  std::array<std::string_view, 6> fields;
  std::size_t count = 0;
  // Fields are views into line, so a Record's way, origin and digest are valid only while the
  // caller's line lives. The array holds six, so a seventh field is refused, and a trailing blank
  // makes the line malformed.
  for (std::string_view rest = *message; !rest.empty();) {
    const std::size_t blank = rest.find(' ');
    if (count == fields.size()) {
      why = "more fields than a record has";
      return std::nullopt;
    }
    fields[count++] = rest.substr(0, blank);
    if (blank == std::string_view::npos) break;
    rest.remove_prefix(blank + 1);
    if (rest.empty()) {
      why = "a blank at the end";
      return std::nullopt;
    }
  }
  Record record;
  // The way must be one of kWays and the origin must contain a colon.
  if (count < 2 || !is_way(fields[0]) || fields[1].find(':') == std::string_view::npos) {
    why = "not WAY ORIGIN";
    return std::nullopt;
  }
  record.way = fields[0];
  record.origin = fields[1];
  // A two-field record is a decision that names no list, which local and local-failed may not be.
  if (count == 2) {
    if (!is_listed_way(record.way)) return record;
    why = "a local verdict without its list and line";
    return std::nullopt;
  }
  if (!is_listed_way(record.way) || fields[2] != "by" || count < 4) {
    why = "not WAY ORIGIN by LIST:LINE";
    return std::nullopt;
  }
  const std::string_view where = fields[3];
  const std::size_t colon = where.rfind(':');
  const std::string_view line_text =
      colon == std::string_view::npos ? std::string_view() : where.substr(colon + 1);
  const std::optional<std::string> list =
      colon == std::string_view::npos ? std::nullopt : unescaped(where.substr(0, colon));
  if (!list || list->empty() || line_text.empty() || line_text.size() > 9 ||
      (line_text != "?" && line_text.find_first_not_of("0123456789") != std::string_view::npos)) {
    why = "not LIST:LINE behind by";
    return std::nullopt;
  }
  record.listed = true;
  record.list = *list;
  record.line = line_text == "?" ? 0 : std::atoi(std::string(line_text).c_str());
  if (count == 5) {
    const std::string_view digest = fields[4];
    // Exactly "sha256:" followed by kDigestDigits lowercase hex digits; only the digits are kept
    // in record.digest.
    if (!digest.starts_with("sha256:") || digest.size() != 7 + fwhub::whitelist::kDigestDigits ||
        !std::all_of(digest.begin() + 7, digest.end(), is_hex)) {
      why = "not sha256: and 16 hex digits behind the line";
      return std::nullopt;
    }
    record.digest = digest.substr(7);
  } else if (count > 5) {
    why = "more fields than a record has";
    return std::nullopt;
  }
  return record;
}

RecordCounts count_records(const std::vector<ListIndex> &lists, std::FILE *in) {
  RecordCounts counts;
  // Per list, the entry that begins each line.
  std::vector<std::unordered_map<int, std::size_t>> entry_at(lists.size());
  for (std::size_t l = 0; l < lists.size(); ++l) {
    counts.per_entry.emplace_back(lists[l].entries().size(), 0);
    for (std::size_t e = 0; e < lists[l].entries().size(); ++e)
      entry_at[l].try_emplace(lists[l].entries()[e].line, e);
  }
  char *buffer = nullptr;
  std::size_t capacity = 0;
  long number = 0;
  std::string why;
  // getline grows buffer as needed. number counts every physical line, blank ones included, so the
  // numbers in named_malformed match the input.
  for (ssize_t length; (length = getline(&buffer, &capacity, in)) >= 0;) {
    ++number;
    std::string_view line(buffer, static_cast<std::size_t>(length));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // Lines holding only blanks and tabs count toward neither lines nor malformed.
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    ++counts.lines;
    const std::optional<Record> record = read_record(line, why);
    if (!record) {
      ++counts.malformed;
      if (counts.named_malformed.size() < kNamedMalformed)
        counts.named_malformed.emplace_back(number, why);
      continue;
    }
    ++counts.records;
    if (!record->listed) continue;
    ++counts.local;
    // The digest names the content, wherever the list lay: a machine's copy
    // of the list counts for the file read here when the two are the same.
    std::size_t l = 0;
    while (l < lists.size() && (record->digest.empty() || lists[l].digest() != record->digest)) ++l;
    if (l == lists.size()) {
      // Named as the record wrote it: a record is no trusted text, and a
      // control byte of its path must not reach a terminal.
      ++counts.other_versions[{escaped(record->list), std::string(record->digest)}];
      continue;
    }
    ++counts.current;
    const auto entry = entry_at[l].find(record->line);
    if (entry == entry_at[l].end())
      ++counts.unplaced;
    else
      ++counts.per_entry[l][entry->second];
  }
  // getline allocated buffer, so it is released with free.
  std::free(buffer);
  return counts;
}

void print_record_counts(const std::vector<ListIndex> &lists, const RecordCounts &counts,
                         Format format, std::FILE *out) {
  for (std::size_t l = 0; l < lists.size(); ++l) {
    const ListIndex &list = lists[l];
    const std::vector<IndexedEntry> &entries = list.entries();
    // As TSV, every entry gets one line with its fields passed through tsv_field, and no header or
    // unused-entry list is written.
    if (format == Format::kTsv) {
      for (std::size_t e = 0; e < entries.size(); ++e)
        std::fprintf(out, "entry\t%s\t%d\t%s\t%ld\n", tsv_field(list.path()).c_str(),
                     entries[e].line, tsv_field(entries[e].written).c_str(),
                     counts.per_entry[l][e]);
      continue;
    }
    // A blank line goes before each list's section after the first.
    std::fprintf(out, "%sRecords decided by each entry of %s (sha256:%s):\n", l > 0 ? "\n" : "",
                 list.path().c_str(), list.digest().c_str());
    std::vector<std::size_t> unused;
    for (std::size_t e = 0; e < entries.size(); ++e) {
      const long count = counts.per_entry[l][e];
      if (count == 0) unused.push_back(e);
      std::fprintf(out, "%8ld  %s:%d: %s\n", count, list.path().c_str(), entries[e].line,
                   entries[e].written.c_str());
    }
    std::fprintf(out, "Entries that no record used: %zu of %zu\n", unused.size(), entries.size());
    for (const std::size_t e : unused)
      std::fprintf(out, "  %s:%d: %s\n", list.path().c_str(), entries[e].line,
                   entries[e].written.c_str());
  }
  // other_versions comes after all lists, in map order: escaped path, then digest.
  if (format == Format::kTsv) {
    for (const auto &[version, count] : counts.other_versions)
      std::fprintf(out, "version\t%s\t%s\t%ld\n", tsv_field(version.first).c_str(),
                   version.second.c_str(), count);
    return;
  }
  if (counts.other_versions.empty()) return;
  std::fputs("\nRecords of another version of a list, or of a list not read here:\n", out);
  for (const auto &[version, count] : counts.other_versions)
    std::fprintf(out, "%8ld  %s %s\n", count, version.first.c_str(),
                 version.second.empty() ? "(no digest)" : ("sha256:" + version.second).c_str());
}

std::vector<std::string> record_summary(const RecordCounts &counts) {
  const auto n = [](long value) { return std::to_string(value); };
  // Example: 3 lines, 2 records, 1 local, 1 current and 1 malformed give "3 lines read: 2 records
  // (1 local, 1 of them of the current lists), 1 malformed".
  std::string summary =
      n(counts.lines) + (counts.lines == 1 ? " line" : " lines") + " read: " + n(counts.records) +
      (counts.records == 1 ? " record" : " records") + " (" + n(counts.local) + " local, " +
      n(counts.current) + " of them of the current lists), " + n(counts.malformed) + " malformed";
  if (counts.unplaced > 0)
    summary += "; " + n(counts.unplaced) + " of the current lists name no entry's line";
  std::vector<std::string> lines{summary};
  for (const auto &[number, why] : counts.named_malformed)
    lines.push_back("line " + n(number) + ": malformed: " + why);
  // Only the first kNamedMalformed are named: with 25 malformed and 20 named, the last line reads
  // "and 5 more malformed lines".
  if (counts.malformed > static_cast<long>(counts.named_malformed.size()))
    lines.push_back("and " +
                    n(counts.malformed - static_cast<long>(counts.named_malformed.size())) +
                    " more malformed lines");
  return lines;
}

}  // namespace webrelay::whitelist_tool
