/*
 * Collects a whitelist's entries with the library's reader, counts local decisions per deciding
 * entry, and prints each entry's count. list_entries and DecidedCounts meet on the pair of line
 * and piece: a decision counts for an entry exactly when both agree. The entries should therefore
 * come from the same file the decisions were made against.
 */
#include "stats.h"

#include "explain.h"
#include "handles.h"
#include "list_trust.h"
#include "screen.h"
#include "whitelist_reader.h"

namespace webrelay::whitelist_tool {
namespace {

namespace whitelist = fwhub::whitelist;

std::string where(const std::string &path, const ListedEntry &entry) {
  std::string text = path + ":" + std::to_string(entry.line);
  // Pieces are shown 1-based, so piece index 1 prints as "(piece 2)" and a first piece adds
  // nothing.
  if (entry.piece > 0) text += " (piece " + std::to_string(entry.piece + 1) + ")";
  return text;
}

}  // namespace

bool list_entries(const std::string &path, std::vector<ListedEntry> &entries) {
  const fwhub::File file = fwhub::open_named_list(path).file;
  if (!file) return false;
  whitelist::Reader reader(file.get());
  whitelist::Piece piece;
  // Appends without clearing entries; on a read error the entries read so far stay and false is
  // returned.
  while (reader.next_entry(piece))
    entries.push_back({piece.line, piece.index, std::string(piece.text, piece.length)});
  return !reader.failed();
}

void DecidedCounts::add(const whitelist::Decision &decision) {
  // A verdict that is not local has no deciding entry, so it is not counted.
  if (!decision.local()) return;
  ++counts_[{decision.deciding->line, decision.deciding->piece}];
}

long DecidedCounts::of(const ListedEntry &entry) const {
  // An entry that decided nothing has no key and reads as 0.
  const auto found = counts_.find({entry.line, entry.piece});
  return found == counts_.end() ? 0 : found->second;
}

void print_stats(const std::string &path, const std::vector<ListedEntry> &entries,
                 const DecidedCounts &counts, Format format, std::FILE *out) {
  if (format == Format::kTsv) {
    for (const ListedEntry &entry : entries)
      std::fprintf(out, "entry\t%s\t%d\t%s\t%ld\n", tsv_field(path).c_str(), entry.line,
                   tsv_field(entry.written).c_str(), counts.of(entry));
    return;
  }
  // Paths and entries pass through Screen, so control bytes are escaped only when out is a
  // terminal.
  const Screen show(out);
  std::fprintf(out, "\nAddresses decided by each entry of %s:\n", show(path).c_str());
  std::vector<const ListedEntry *> idle;
  for (const ListedEntry &entry : entries) {
    const long count = counts.of(entry);
    if (count == 0) idle.push_back(&entry);
    std::fprintf(out, "%8ld  %s: %s\n", count, show(where(path, entry)).c_str(),
                 show(entry.written).c_str());
  }
  std::fprintf(out, "Entries that decided no address: %zu of %zu\n", idle.size(), entries.size());
  for (const ListedEntry *entry : idle)
    std::fprintf(out, "  %s: %s\n", show(where(path, *entry)).c_str(),
                 show(entry->written).c_str());
}

}  // namespace webrelay::whitelist_tool
