// lint's findings on how a list or an entry is written: a list saved in
// another encoding than UTF-8, a line whose tail webrelay never reads, a
// malformed scheme, and a host that no browser contacts. Each message says
// what to write instead.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace webrelay::whitelist_tool {

// Text of a list as a finding shows it: control bytes and a byte-order mark
// as \xHH, so that neither drives a terminal nor hides.
std::string shown(std::string_view text);
// The same between single quotes.
std::string quoted(std::string_view text);

// The finding for a list open on fd that is saved as UTF-16 or UTF-32 (its
// first bytes judged by the library, as for webrelay's decision); none for
// text.
std::optional<std::string> encoding_finding(int fd);

// The lines of the list open on fd (read with pread, from its start) that
// hold a NUL byte, or a carriage return with more than blanks behind it: the
// reading of a line ends there, so the rest of it never counts. Each with
// its message, by line number (1-based). Comment lines are left out.
std::map<int, std::string> hidden_tail_findings(int fd);

// The finding for an entry whose scheme is malformed ("http:/x", "https//x",
// "htp://x"): written is the entry as the file has it, trimmed.
std::optional<std::string> malformed_scheme_finding(std::string_view written);

// The finding for an entry whose host part holds a byte that no host a
// browser contacts holds (",", ";", "<", "%", ...): normalized is the entry
// as it is compared (folded, without its web scheme).
std::optional<std::string> host_byte_finding(std::string_view written, std::string_view normalized);

}  // namespace webrelay::whitelist_tool
