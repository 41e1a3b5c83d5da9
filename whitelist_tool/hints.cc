#include "hints.h"

#include <idn2.h>

#include <cstdlib>
#include <vector>

#include "handles.h"

namespace webrelay::whitelist_tool {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool is_ascii(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Where the host of a normalised entry lies: behind a user name, in front of
// the authority's end and a port.
std::pair<std::size_t, std::size_t> host_span(std::string_view entry) {
  const std::size_t end = std::min(entry.find_first_of("/\\?#"), entry.size());
  const std::string_view authority = entry.substr(0, end);
  const std::size_t at = authority.rfind('@');
  const std::size_t start = at == kNone ? 0 : at + 1;
  const std::size_t colon = authority.find(':', start);
  return {start, colon == kNone ? end : colon};
}

// The ASCII form of one label, as a browser computes it (UTS #46,
// nontransitional); none when there is none.
std::optional<std::string> ascii_label(std::string_view label) {
  const std::string text(label);
  char *ascii = nullptr;
  if (idn2_to_ascii_8z(text.c_str(), &ascii, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL) != IDN2_OK)
    return std::nullopt;
  const fwhub::CString owned(ascii);
  return std::string(owned.get());
}

std::optional<int> octet(std::string_view text) {
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != kNone)
    return std::nullopt;
  const int value = std::atoi(std::string(text).c_str());
  if (value > 255 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> unicode_host_finding(std::string_view normalized) {
  const auto [start, end] = host_span(normalized);
  const std::string_view host = normalized.substr(start, end - start);
  // A byte-order mark, or bytes that are no UTF-8, are findings of their own.
  if (is_ascii(host) || host.find("\xef\xbb\xbf") != kNone) return std::nullopt;
  // Label by label, so that a '*' of the entry stays where it is.
  std::string ascii;
  bool converted = true;
  for (std::size_t from = 0;;) {
    const std::size_t dot = host.find('.', from);
    const std::string_view label = host.substr(from, dot == kNone ? kNone : dot - from);
    if (is_ascii(label)) {
      ascii += label;
    } else if (label.find('*') != kNone) {
      converted = false;  // a label that a '*' completes has no one form
      break;
    } else if (const std::optional<std::string> form = ascii_label(label)) {
      ascii += *form;
    } else {
      return std::nullopt;
    }
    if (dot == kNone) break;
    ascii += '.';
    from = dot + 1;
  }
  std::string message =
      "the host holds non-ASCII characters; a browser contacts its ASCII (xn--) form, and "
      "webrelay sends every address with such a host to the remote browser, so this entry "
      "never opens anything locally";
  if (converted) {
    std::string entry(normalized);
    entry.replace(start, end - start, ascii);
    message += "; write " + entry;
  }
  return message;
}

std::optional<std::string> network_range_finding(std::string_view normalized) {
  const std::size_t slash = normalized.find('/');
  if (slash == kNone) return std::nullopt;
  const std::string_view bits_text = normalized.substr(slash + 1);
  if (bits_text.empty() || bits_text.size() > 2 ||
      bits_text.find_first_not_of("0123456789") != kNone)
    return std::nullopt;
  const int bits = std::atoi(std::string(bits_text).c_str());
  if (bits > 32) return std::nullopt;
  std::vector<int> octets;
  for (std::string_view rest = normalized.substr(0, slash);;) {
    const std::size_t dot = rest.find('.');
    const std::optional<int> value = octet(rest.substr(0, dot));
    if (!value) return std::nullopt;
    octets.push_back(*value);
    if (dot == kNone) break;
    rest.remove_prefix(dot + 1);
  }
  if (octets.size() != 4) return std::nullopt;
  const std::string host(normalized.substr(0, slash));
  std::string message = "'" + std::string(normalized) + "' is the host " + host +
                        " with the path /" + std::string(bits_text) +
                        ", not a network range; an entry has no notation for one";
  // The range as entries: whole octets kept, a '*' for the rest. A range
  // that ends inside an octet takes one entry per value of that octet.
  const int whole = bits / 8;
  const int spare = bits % 8;
  if (bits == 32) return message + "; write " + host;
  if (bits == 0) return message + " (and this one would be every address)";
  const int values = spare == 0 ? 1 : 1 << (8 - spare);
  if (values > 4) return message + "; write one entry for each address, or each /24 ending in *";
  std::vector<std::string> entries;
  for (int v = 0; v < values; ++v) {
    std::string entry;
    for (int i = 0; i < whole; ++i) entry += std::to_string(octets[i]) + ".";
    if (spare != 0) {
      const int mask = (0xff << (8 - spare)) & 0xff;
      entry += std::to_string((octets[whole] & mask) + v) + ".";
    }
    entries.push_back(entry + "*");
  }
  message += "; write ";
  for (std::size_t i = 0; i < entries.size(); ++i)
    message += (i == 0 ? "" : i + 1 == entries.size() ? " and " : ", ") + entries[i];
  return message;
}

}  // namespace webrelay::whitelist_tool
