// lint's findings where the administrator's intent is plain, with the entry
// to write instead: a host written in Unicode (which never opens locally)
// and a network range (which the format has no notation for).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace webrelay::whitelist_tool {

// For a normalised entry whose host holds non-ASCII bytes: why it never
// opens locally and, where libidn2 gives one, the entry with the host's
// ASCII (xn--) form. None for an entry whose host is ASCII.
std::optional<std::string> unicode_host_finding(std::string_view normalized);

// For a normalised entry that is an IPv4 network range in CIDR notation
// ("10.1.2.0/24"): what it matches instead and the entries to write. None
// for any other entry.
std::optional<std::string> network_range_finding(std::string_view normalized);

}  // namespace webrelay::whitelist_tool
