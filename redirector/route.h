// One run of the redirector: where an address goes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace webrelay {

// The URL is cut to this many bytes.
inline constexpr std::size_t kMaxUrlLength = 4096;
inline constexpr const char *kCommonWhitelistPath = "/etc/webrelay/URL_Whitelist.txt";

// HOME followed by "/.vnc/URL_Whitelist.txt", or none when HOME is unset.
std::optional<std::string> get_individual_whitelist_path();

// The path of the whitelist that lists url: the common one, else the
// individual one; none when neither does.
std::optional<std::string> find_listing_whitelist(
    const std::string &url, const std::optional<std::string> &individual_path);

// True when the common or the individual whitelist lists url.
bool is_whitelisted(const std::string &url, const std::optional<std::string> &individual_path);

// Gives standard output a larger buffer when it is not a terminal, where
// nobody reads the progress line by line. Call before anything is printed.
void buffer_progress_output();

// The whole run: routes argv[1] and returns the exit status: 0 for a routed
// address (and for --help and --version), 1 when the program that should
// take the address cannot be started, 2 for a call without a usable address.
int run(int argc, char **argv);

}  // namespace webrelay
