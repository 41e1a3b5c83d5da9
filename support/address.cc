// The one reading of a web address, after the browser's (WHATWG) rules for
// http and https: a schemeless address gets "http://" in front, as the
// browser puts it there.
#include "address.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "internal.h"

namespace fwhub {
namespace {

// Used as "not found" from find(); substr(0, kNone) then takes the whole remaining text, which
// several splitters below rely on.
constexpr std::size_t kNone = std::string_view::npos;

constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Only meaningful for a character that is_hex_digit accepts: '7' gives 7, 'C' and 'c' give 12.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return to_lower_ascii(c) - 'a' + 10;
}

bool all_of(std::string_view text, bool (*accepts)(char)) {
  return std::all_of(text.begin(), text.end(), accepts);
}

// Compares without regard to ASCII case; texts of different lengths never match.
bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_lower_ascii(a[i]) != to_lower_ascii(b[i])) return false;
  return true;
}

// C0 controls and the blank, which the browser drops at both ends.
constexpr bool is_c0_or_blank(char c) { return static_cast<unsigned char>(c) <= 0x20; }
// The bytes that the browser removes anywhere in an address, unlike the other controls, which it
// removes only at the ends.
constexpr bool is_tab_or_line_break(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// The value of a port of 1 to 5 digits; none for any other text.
std::optional<unsigned> port_value(std::string_view digits) {
  if (digits.empty() || digits.size() > 5 || !all_of(digits, is_digit)) return std::nullopt;
  unsigned value = 0;
  for (const char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
  return value;
}

// ---- Hosts as written that the browser takes unchanged.

bool is_label_char(char c) { return is_digit(c) || is_alpha(c) || c == '-' || c == '_'; }

// A label that a browser reads as a number and so as part of an IPv4
// address: decimal digits, or "0x" and hex digits.
bool is_number_label(std::string_view label) {
  if (label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X'))
    return all_of(label.substr(2), is_hex_digit);
  return !label.empty() && all_of(label, is_digit);
}

// Labels of letters, digits, '-' and '_', one trailing '.', the last label
// no number.
bool is_name(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty()) return false;
  std::string_view label;
  for (;;) {
    const std::size_t dot = host.find('.');
    label = host.substr(0, dot);
    if (label.empty() || !all_of(label, is_label_char)) return false;
    if (dot == kNone) break;
    host.remove_prefix(dot + 1);
  }
  return !is_number_label(label);
}

}  // namespace

bool is_dotted_quad(std::string_view host) {
  for (int part = 0; part < 4; ++part) {
    // The fourth number takes the whole remainder, so "1.2.3.4.5" fails there on "4.5".
    const std::size_t dot = part < 3 ? host.find('.') : host.size();
    if (dot == kNone) return false;
    const std::string_view number = host.substr(0, dot);
    if (number.empty() || number.size() > 3 || !all_of(number, is_digit) ||
        (number.size() > 1 && number[0] == '0') ||
        (number.size() == 3 && number > std::string_view("255")))
      return false;
    // For the fourth number dot equals the size, and the min keeps remove_prefix within bounds.
    host.remove_prefix(std::min(dot + 1, host.size()));
  }
  return host.empty();
}

namespace {

// ---- The browser's host parser.

using Ipv6 = std::array<std::uint16_t, 8>;

// Reads the text between the brackets into eight 16-bit pieces. compress records the index of the
// piece where "::" stands; the pieces written after it are moved to the end once the loop is done.
std::optional<Ipv6> parse_ipv6(std::string_view in) {
  Ipv6 pieces{};
  int piece = 0;
  int compress = -1;
  std::size_t i = 0;
  const std::size_t n = in.size();
  const auto at = [&](std::size_t k) { return k < n ? in[k] : '\0'; };
  // A leading colon counts only as part of "::"; a lone ":1" fails.
  if (at(i) == ':') {
    if (at(i + 1) != ':') return std::nullopt;
    i += 2;
    compress = ++piece;
  }
  while (i < n) {
    if (piece == 8) return std::nullopt;
    // A colon at the start of a piece means that the previous piece ended in ':' too, so this is
    // "::"; a second "::" fails.
    if (in[i] == ':') {
      if (compress != -1) return std::nullopt;
      ++i;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // At most four hex digits per piece; a fifth digit then fails as a character that follows
    // neither ':' nor the end.
    while (length < 4 && i < n && is_hex_digit(in[i])) {
      value = value * 16 + static_cast<unsigned>(hex_value(in[i]));
      ++i;
      ++length;
    }
    // A '.' after the digits means an embedded IPv4 address: the digits just read are read again
    // as decimal, and the address fills two pieces, so piece may be at most 6.
    if (at(i) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return std::nullopt;
      i -= static_cast<std::size_t>(length);
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (i < n) {
        int number = -1;
        if (numbers_seen > 0) {
          if (in[i] == '.' && numbers_seen < 4)
            ++i;
          else
            return std::nullopt;
        }
        if (!is_digit(at(i))) return std::nullopt;
        while (is_digit(at(i))) {
          const int digit = in[i] - '0';
          if (number == -1)
            number = digit;
          else if (number == 0)
            return std::nullopt;
          else
            number = number * 10 + digit;
          if (number > 255) return std::nullopt;
          ++i;
        }
        // Two numbers make one piece: "1.2" becomes 0x0102.
        pieces[piece] = static_cast<std::uint16_t>(pieces[piece] * 0x100 + number);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    // After a piece there must be a colon that is followed by more text, or the end: "1:" fails.
    if (at(i) == ':') {
      ++i;
      if (i >= n) return std::nullopt;
    } else if (i < n) {
      return std::nullopt;
    }
    pieces[piece++] = static_cast<std::uint16_t>(value);
  }
  // swaps counts the pieces written after "::". For "1::2" the loop leaves pieces [1,0,2,0,...]
  // with compress 2 and piece 3; one swap moves the 2 to index 7, giving 1:0:0:0:0:0:0:2.
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(pieces[piece], pieces[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return pieces;
}

// In its short form: the first longest run of two or more zero pieces as
// "::", hex digits in lower case without leading zeros. At most 39 bytes.
struct Ipv6Text {
  // Eight pieces of four digits and seven colons fill at most 39 bytes; the buffer is never
  // terminated, so view() is the only way to read it.
  char text[40];
  std::size_t size = 0;
  std::string_view view() const { return {text, size}; }
  void add(char c) { text[size++] = c; }
};

// The first loop looks for the run of zero pieces to compress; longest starts at 1, so a single
// zero piece is never compressed, and the strict comparison keeps the first of two equally long
// runs.
Ipv6Text serialize_ipv6(const Ipv6 &pieces) {
  int compress = -1;
  int longest = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > longest) {
      longest = j - i;
      compress = i;
    }
    i = j > i ? j : i + 1;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  Ipv6Text out;
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore_zero && pieces[i] == 0) continue;
    ignore_zero = false;
    // At index 0 both colons are written here; elsewhere the preceding piece already wrote one.
    // The zeros of the run are then skipped, and the piece after it writes no further colon in
    // front.
    if (compress == i) {
      if (i == 0) out.add(':');
      out.add(':');
      ignore_zero = true;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (pieces[i] >> shift) & 0xf;
      // Leading zero digits are skipped but the last digit always stays, so a zero piece comes out
      // as "0".
      if (digit == 0 && leading && shift > 0) continue;
      leading = false;
      out.add(kDigits[digit]);
    }
    if (i != 7) out.add(':');
  }
  return out;
}

// Bracketed, in the short form and in lower case.
bool is_short_ipv6(std::string_view host) {
  if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
  const std::string_view inner = host.substr(1, host.size() - 2);
  const std::optional<Ipv6> parsed = parse_ipv6(inner);
  return parsed && serialize_ipv6(*parsed).view() == inner;
}

// Always yields at least one part: "" gives {""}, and "a." gives {"a", ""}.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == kNone) return parts;
    text.remove_prefix(dot + 1);
  }
}

// One number of an IPv4 address in any of its forms: decimal, octal behind
// a '0', hex behind "0x". Large values saturate: they fail in any case.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  // "0x7f" gives 127, "010" gives 8, and "09" fails as octal. "0x" alone leaves no digits and
  // gives 0. Because of the cap no value can overflow, and a capped value is above what parse_ipv4
  // accepts in any position.
  if (text.empty()) return std::nullopt;
  unsigned radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    const bool valid = radix == 16 ? is_hex_digit(c) : is_digit(c) && (radix == 10 || c < '8');
    if (!valid) return std::nullopt;
    value = std::min<std::uint64_t>(value * radix + static_cast<unsigned>(hex_value(c)),
                                    std::uint64_t{1} << 40);
  }
  return value;
}

// Decides whether the host is read as IPv4: a single trailing dot is ignored, then the last label
// has to parse as a number. "example.com" gives false and "example.0x1f" gives true; "." gives
// false because its only remaining label is empty.
bool ends_in_a_number(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && all_of(last, is_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const std::optional<std::uint64_t> number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xff);
    if (shift > 0) out += '.';
  }
  return out;
}

// The host with the characters that the browser maps to ASCII before it
// reads the host (the fullwidth forms of ASCII, the ideographic and
// halfwidth full stops, the small commercial at) mapped; none when it holds
// any other character beyond ASCII, which only a full mapping of
// international names could read.
std::optional<std::string> mapped_to_ascii(std::string_view host) {
  std::string ascii;
  for (std::size_t i = 0; i < host.size();) {
    const auto byte = [&host](std::size_t k) { return static_cast<unsigned char>(host[k]); };
    if (byte(i) < 0x80) {
      ascii += host[i++];
      continue;
    }
    // Only three-byte sequences can be mapped, so any other byte of 0x80 or above ends the mapping
    // with none.
    if (i + 2 >= host.size() || (byte(i) & 0xf0) != 0xe0 || (byte(i + 1) & 0xc0) != 0x80 ||
        (byte(i + 2) & 0xc0) != 0x80)
      return std::nullopt;
    const unsigned code =
        ((byte(i) & 0x0fu) << 12) | ((byte(i + 1) & 0x3fu) << 6) | (byte(i + 2) & 0x3fu);
    if (code == 0x3002 || code == 0xff61)
      ascii += '.';
    else if (code >= 0xff01 && code <= 0xff5e)
      ascii += static_cast<char>(code - 0xff01 + 0x21);
    else if (code == 0xfe6b)
      ascii += '@';
    else
      return std::nullopt;
    i += 3;
  }
  return ascii;
}

struct BrowserHost {
  std::string host;
  bool idna = false;  // left as written: the browser maps it further
};

// The host that the browser contacts for the host text of a special URL;
// none where the browser refuses it.
std::optional<BrowserHost> browser_host(std::string_view raw) {
  // A bracketed host is replaced by its short IPv6 form, or refused.
  if (raw.starts_with('[')) {
    if (!raw.ends_with(']') || raw.size() < 2) return std::nullopt;
    const std::optional<Ipv6> parsed = parse_ipv6(raw.substr(1, raw.size() - 2));
    if (!parsed) return std::nullopt;
    // Appended rather than joined with operator+, which GCC 12 at -O3 takes
    // for an overlapping copy (-Wrestrict).
    BrowserHost bracketed;
    bracketed.host += '[';
    bracketed.host += serialize_ipv6(*parsed).view();
    bracketed.host += ']';
    return bracketed;
  }
  BrowserHost result;
  std::string &host = result.host;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // The host is percent-decoded first: "%41" becomes 'A', which is lowered later. A '%' that is
    // not followed by two hex digits stays and is then refused as a forbidden character.
    if (raw[i] == '%' && i + 2 < raw.size() && is_hex_digit(raw[i + 1]) &&
        is_hex_digit(raw[i + 2])) {
      host += static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
      i += 2;
    } else {
      host += raw[i];
    }
  }
  // A host that cannot be mapped is returned with its ASCII letters lowered and marked idna,
  // without the checks below.
  if (std::optional<std::string> ascii = mapped_to_ascii(host)) {
    host = std::move(*ascii);
  } else {
    // Other characters than those: the international name stays as written.
    for (char &c : host) c = to_lower_ascii(c);
    result.idna = true;
    return result;
  }
  // From here on the host is pure ASCII, since mapped_to_ascii lets nothing above 0x7f through, so
  // the signed check against 0x20 catches exactly the C0 controls.
  for (char &c : host) c = to_lower_ascii(c);
  if (host.empty() || host.find_first_of(" #%/:<>?@[\\]^|\x7f") != kNone ||
      std::any_of(host.begin(), host.end(), [](char c) { return c < 0x20; }))
    return std::nullopt;
  if (ends_in_a_number(host)) {
    std::optional<std::string> ipv4 = parse_ipv4(host);
    if (!ipv4) return std::nullopt;
    host = std::move(*ipv4);
    return result;
  }
  for (const std::string_view label : split_dots(host))
    if (label.starts_with("xn--")) result.idna = true;
  return result;
}

// ---- Splitting an address.

std::size_t scheme_end(std::string_view text) {
  if (text.empty() || !is_alpha(text[0])) return kNone;
  std::size_t i = 1;
  while (i < text.size() && (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '+' ||
                             text[i] == '-' || text[i] == '.'))
    ++i;
  return i < text.size() && text[i] == ':' ? i : kNone;
}

struct KnownScheme {
  std::string_view name;
  Scheme scheme;
};
// Several schemes map to kNoHost, so scheme_name cannot tell them apart; browser_origin asks for a
// name only after ruling kNoHost out.
constexpr KnownScheme kKnownSchemes[] = {
    {"http", Scheme::kHttp},         {"https", Scheme::kHttps},   {"ws", Scheme::kWs},
    {"wss", Scheme::kWss},           {"ftp", Scheme::kFtp},       {"file", Scheme::kNoHost},
    {"javascript", Scheme::kNoHost}, {"mailto", Scheme::kNoHost}, {"data", Scheme::kNoHost},
    {"about", Scheme::kNoHost},      {"blob", Scheme::kNoHost},
};

std::string_view scheme_name(Scheme scheme) {
  for (const KnownScheme &known : kKnownSchemes)
    if (known.scheme == scheme) return known.name;
  return "";
}

unsigned default_port(Scheme scheme) {
  switch (scheme) {
    case Scheme::kHttp:
    case Scheme::kWs: return 80;
    case Scheme::kHttps:
    case Scheme::kWss: return 443;
    case Scheme::kFtp: return 21;
    case Scheme::kNoHost: return 0;
  }
  return 0;
}

// A "." or ".." segment, also with '.' written as "%2e".
bool is_dot_segment(std::string_view segment) {
  const auto dot = [&segment](std::size_t &i) {
    if (i < segment.size() && segment[i] == '.') {
      ++i;
      return true;
    }
    if (i + 3 <= segment.size() && equal_nocase(segment.substr(i, 3), "%2e")) {
      i += 3;
      return true;
    }
    return false;
  };
  std::size_t i = 0;
  if (!dot(i)) return false;
  if (i == segment.size()) return true;
  return dot(i) && i == segment.size();
}

// Only the path is judged, up to the first '?' or '#'. A backslash in it is reported before any
// dot segment: "/a/../b?x" gives kDotSegment, "/a\\b" kBackslash.
AddressForm rest_form(std::string_view rest) {
  const std::string_view path = rest.substr(0, rest.find_first_of("?#"));
  if (path.find('\\') != kNone) return AddressForm::kBackslash;
  for (std::size_t start = 0; start < path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (is_dot_segment(path.substr(start, end - start))) return AddressForm::kDotSegment;
    start = end + 1;
  }
  return AddressForm::kPlain;
}

// The whole address, C0 controls and blanks at its ends and tabs and line
// breaks inside left where they stand (read_address judges them).
AddressReading split(std::string_view text) {
  AddressReading reading;
  std::string_view behind = text;
  // When the scheme is unknown, behind stays the whole text, so "localhost:8080/x" is read with
  // "localhost" as its host and "8080" as its port.
  if (const std::size_t colon = scheme_end(text); colon != kNone) {
    const std::string_view name = text.substr(0, colon);
    for (const KnownScheme &known : kKnownSchemes) {
      if (!equal_nocase(name, known.name)) continue;
      reading.scheme = known.scheme;
      reading.schemeless = false;
      behind = text.substr(colon + 1);
      break;
    }
  }
  if (reading.scheme == Scheme::kNoHost) {
    reading.form = AddressForm::kOtherScheme;
    reading.rest = behind;
    return reading;
  }
  const std::size_t slashes = std::min(behind.find_first_not_of("/\\"), behind.size());
  const std::string_view run = behind.substr(0, slashes);
  behind.remove_prefix(slashes);
  AddressReading authority = read_authority(behind, reading.scheme);
  authority.schemeless = reading.schemeless;
  // ws, wss and ftp are split like http, so the origin can still be taken, but their form is
  // always kOtherScheme.
  if (reading.scheme != Scheme::kHttp && reading.scheme != Scheme::kHttps)
    authority.form = AddressForm::kOtherScheme;
  else if (reading.schemeless ? !run.empty() : run != "//")
    authority.form = AddressForm::kSlashes;
  return authority;
}

}  // namespace

// The authority ends at the first '/', '\\', '?' or '#'. user_end lies one past the last '@'
// before that, or is 0 when there is none: for "u:p@h:80/x" it gives {8, 4}.
AuthorityBounds authority_bounds(std::string_view text) {
  const std::size_t end = std::min(text.find_first_of("/\\?#"), text.size());
  const std::size_t at = text.substr(0, end).rfind('@');
  return {end, at == kNone ? 0 : at + 1};
}

AddressReading read_authority(std::string_view text, Scheme scheme) {
  AddressReading reading;
  reading.scheme = scheme;
  reading.schemeless = false;
  const AuthorityBounds bounds = authority_bounds(text);
  reading.has_user = bounds.user_end > 0;
  // The user part runs up to the last '@', so it includes any password and any earlier '@'.
  if (reading.has_user) reading.user = text.substr(0, bounds.user_end - 1);
  std::string_view host_and_port =
      text.substr(bounds.user_end, bounds.authority_end - bounds.user_end);
  reading.rest = text.substr(bounds.authority_end);
  // The first ':' outside brackets ends the host.
  bool in_brackets = false;
  std::size_t colon = kNone;
  for (std::size_t i = 0; i < host_and_port.size() && colon == kNone; ++i) {
    if (host_and_port[i] == '[') in_brackets = true;
    if (host_and_port[i] == ']') in_brackets = false;
    if (host_and_port[i] == ':' && !in_brackets) colon = i;
  }
  reading.host = host_and_port.substr(0, colon);
  if (colon != kNone) {
    reading.has_port = true;
    reading.port = host_and_port.substr(colon + 1);
  }

  reading.ipv4 = is_dotted_quad(reading.host);
  const std::string_view port = reading.port;
  // Failures are checked in order, empty host, then host, then port, then path, and only the first
  // is reported. A port must be all digits, at most 65535 and free of leading zeros, while an
  // empty port is allowed.
  if (reading.host.empty()) {
    reading.form = AddressForm::kEmptyHost;
  } else if (!reading.ipv4 && !is_name(reading.host) && !is_short_ipv6(reading.host)) {
    reading.form = AddressForm::kHost;
  } else if (reading.has_port && !port.empty() &&
             (!port_value(port) || *port_value(port) > 65535 ||
              (port.size() > 1 && port[0] == '0'))) {
    reading.form = AddressForm::kPort;
  } else {
    reading.form = rest_form(reading.rest);
  }
  // Only the trailing byte is checked here; read_address also looks at the leading one.
  if (reading.form == AddressForm::kPlain && !text.empty() && is_c0_or_blank(text.back()))
    reading.form = AddressForm::kSurrounded;
  else if (reading.form == AddressForm::kPlain &&
           std::any_of(text.begin(), text.end(), is_tab_or_line_break))
    reading.form = AddressForm::kTabOrLineBreak;
  // An empty port is none.
  if (const std::optional<unsigned> value = port_value(port); reading.has_port && value)
    reading.default_port = *value == default_port(scheme);
  else if (reading.has_port && port.empty())
    reading.default_port = true;
  return reading;
}

AddressReading read_address(std::string_view address) {
  AddressReading reading = split(address);
  if (reading.form == AddressForm::kOtherScheme) return reading;
  if (!address.empty() && (is_c0_or_blank(address.front()) || is_c0_or_blank(address.back())))
    reading.form = AddressForm::kSurrounded;
  else if (std::any_of(address.begin(), address.end(), is_tab_or_line_break))
    reading.form = AddressForm::kTabOrLineBreak;
  return reading;
}

// The head spans the user, the '@' and the host through pointer arithmetic, so user, host and rest
// have to be views into the one text that was read, and that text has to still exist. For
// "u@h:80/p" over http the head is "u@h" and the tail "/p"; with ":8080" the tail is ":8080/p".
ComparedText compared_text(const AddressReading &reading) {
  const char *start = reading.has_user ? reading.user.data() : reading.host.data();
  const char *host_end = reading.host.data() + reading.host.size();
  const char *end = reading.rest.data() + reading.rest.size();
  const std::string_view head(start, static_cast<std::size_t>(host_end - start));
  if (reading.default_port) return {head, reading.rest};
  return {head, std::string_view(host_end, static_cast<std::size_t>(end - host_end))};
}

namespace {

struct Origin {
  // "null" is what every address without a usable origin gets, as the browser writes an opaque
  // origin.
  std::string text = "null";
  bool idna = false;
};

// The length of the UTF-8 sequence at text[i], 0 when none begins there.
std::size_t utf8_length(std::string_view text, std::size_t i) {
  const auto byte = [&text](std::size_t k) {
    return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u;
  };
  const unsigned lead = byte(i);
  std::size_t length = 0;
  unsigned low = 0x80;
  unsigned high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xbf) return 0;
  return length;
}

Origin browser_origin(std::string_view address) {
  // The browser drops C0 controls and blanks at both ends, and tabs and
  // line breaks anywhere.
  while (!address.empty() && is_c0_or_blank(address.front())) address.remove_prefix(1);
  while (!address.empty() && is_c0_or_blank(address.back())) address.remove_suffix(1);
  // The browser decodes the address as UTF-8 first, every byte that begins
  // no sequence becoming U+FFFD; then it drops the tabs and line breaks.
  std::string cleaned;
  cleaned.reserve(address.size());
  for (std::size_t i = 0; i < address.size();) {
    const char c = address[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      if (!is_tab_or_line_break(c)) cleaned += c;
      ++i;
    } else if (const std::size_t length = utf8_length(address, i); length > 0) {
      cleaned += address.substr(i, length);
      i += length;
    } else {
      cleaned += "\xef\xbf\xbd";
      ++i;
    }
  }
  // split is used rather than read_address: the form does not matter here, only the scheme, host
  // and port.
  const AddressReading reading = split(cleaned);
  Origin origin;
  if (reading.scheme == Scheme::kNoHost) return origin;
  const std::optional<BrowserHost> host = browser_host(reading.host);
  if (!host) return origin;
  std::string port;
  if (reading.has_port && !reading.port.empty()) {
    if (!all_of(reading.port, is_digit)) return origin;
    // Leading zeros are stripped before the five-digit limit applies, so "000080" is read as 80
    // and "0000" as 0.
    const std::size_t digits = reading.port.find_first_not_of('0');
    const std::optional<unsigned> value =
        port_value(digits == kNone ? std::string_view("0") : reading.port.substr(digits));
    if (!value || *value > 65535) return origin;
    if (*value != default_port(reading.scheme)) {
      port += ':';
      port += std::to_string(*value);
    }
  }
  origin.text = scheme_name(reading.scheme);
  origin.text += "://";
  origin.text += host->host;
  origin.text += port;
  origin.idna = host->idna;
  return origin;
}

}  // namespace

// Both entry points compute browser_origin again, so asking for the text and for the idna flag
// parses the address twice.
std::string origin_of(std::string_view address) { return browser_origin(address).text; }

bool origin_host_left_to_idna(std::string_view address) { return browser_origin(address).idna; }

// Gives the text that ends "... because <reason>" for each form; kPlain has no reason and gives an
// empty string.
const char *form_reason(AddressForm form) {
  switch (form) {
    case AddressForm::kPlain: return "";
    case AddressForm::kOtherScheme: return "it is no http or https address";
    case AddressForm::kSurrounded:
      return "the browser drops the blanks or control bytes at its ends";
    case AddressForm::kTabOrLineBreak:
      return "the browser drops its tabs, line feeds and carriage returns";
    case AddressForm::kSlashes:
      return "the browser reads the slashes behind the scheme otherwise than written";
    case AddressForm::kBackslash: return "the browser reads its '\\' as '/'";
    case AddressForm::kDotSegment: return "the browser resolves its \".\" and \"..\" path segments";
    case AddressForm::kEmptyHost: return "it names no host";
    case AddressForm::kHost: return "the host is not written as a browser contacts it";
    case AddressForm::kPort: return "the port is not written as a browser reads it";
  }
  return "";
}

}  // namespace fwhub
