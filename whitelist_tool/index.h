// A whitelist read once and indexed by the host text its entries require, so
// that many addresses are decided against it without reading it again for
// each (explain --whitelist with addresses on standard input, diff). Every
// decision equals the library's own (decide() with the list alone): the
// index only leaves out entries that cannot match, and the library's
// matcher judges the rest in the order of the file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "decision.h"

namespace webrelay::whitelist_tool {

// Which addresses an entry can match at all, judged from its literal text.
enum class Reach {
  kAny,     // any address: tried for each
  kHead,    // only an address whose text up to its first ':', '/', '\',
            // '?', '#' or '@' is the key ("example.com" of "example.com:*/x")
  kDomain,  // only an address whose host is the key or ends in '.' and the
            // key ("example.com" of "*.example.com/*")
};

struct EntryReach {
  Reach reach = Reach::kAny;
  std::string key;
  bool operator==(const EntryReach &) const = default;
};

// The reach of a normalised entry, for both of its attempts (with and
// without a trailing "/*"); kAny whenever the two differ or the text does
// not prove more.
EntryReach reach_of(std::string_view normalized_entry);

// An entry of an indexed list, in the order of the file.
struct IndexedEntry {
  int line = 0;            // 1-based
  int piece = 0;           // 0 for the first piece of its line
  std::string written;     // as the file has it, trimmed
  std::string normalized;  // as it is compared
};

class ListIndex {
 public:
  // Reads the list at path once, to its end, through the library's reader,
  // taking its digest on the way. False, with the reason in error, when it
  // cannot be opened or read to its end (a list read in part would decide
  // differently from the list).
  bool load(const std::string &path, std::string &error);

  // The decision of the library's decide() for argument against this list
  // alone (its ListRole::kOnly, without trust), taken through the index.
  fwhub::whitelist::Decision decide(std::string_view argument) const;

  const std::string &path() const { return path_; }
  // The first 16 hex digits of the SHA-256 of the bytes read.
  const std::string &digest() const { return digest_; }
  const std::vector<IndexedEntry> &entries() const { return entries_; }
  // How many entries are tried for every address.
  std::size_t always_tried() const { return any_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  using Map = std::unordered_map<std::string, std::vector<std::uint32_t>, Hash, std::equal_to<>>;

  void add(std::uint32_t entry);
  // The first entry, in the order of the file, that matches url.
  const IndexedEntry *first_match(const std::string &url) const;

  std::string path_;
  std::string digest_;
  // Why the list takes no part (saved as UTF-16, say); empty when it does.
  std::string refusal_;
  std::vector<IndexedEntry> entries_;
  Map by_head_;
  Map by_domain_;
  std::vector<std::uint32_t> any_;
};

}  // namespace webrelay::whitelist_tool
