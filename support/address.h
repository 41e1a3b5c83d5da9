// Internal to the support library and the programs built with it: the one
// reading of a web address. The decision, the decision record, the matcher
// and webrelay-whitelist all take an address's scheme, user information,
// host and port from here, so that none of them can read it differently
// from another, nor from the browser. Not installed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fwhub {

// The scheme an address is read under. An address without one, or with one
// that a browser does not know as such ("example.com:8080", "localhost:1"),
// is read as http, as the browser reads it.
enum class Scheme {
  kHttp,
  kHttps,
  kWs,
  kWss,
  kFtp,
  kNoHost,  // file, javascript, mailto, data, about, blob: no host is contacted
};

// How the browser's reading of an address stands to its text. Only a plain
// address is ever compared with the entries: for every other one the text
// would say something other than what the browser does.
enum class AddressForm {
  kPlain,           // read exactly as written (ASCII case aside)
  kOtherScheme,     // a scheme other than http and https
  kSurrounded,      // a control byte or blank at either end, which the browser drops
  kTabOrLineBreak,  // a tab, line feed or carriage return, which the browser drops
  kSlashes,         // not exactly "//" behind the scheme, or a schemeless address that begins
                    // with '/' or '\'; the browser skips any run of both
  kBackslash,       // a '\' in front of the query, which the browser reads as '/'
  kDotSegment,      // a "." or ".." segment in the path, which the browser resolves
  kEmptyHost,       // no host at all
  kHost,            // a host the browser rewrites or refuses (percent-encoding, other bytes,
                    // an IPv4 number in another form, IPv6 not in its short form)
  kPort,            // a port that is not empty nor 1 to 5 digits up to 65535 without a
                    // leading zero
};

// What the browser reads from an address, as views into the text read.
struct AddressReading {
  Scheme scheme = Scheme::kHttp;
  bool schemeless = true;
  AddressForm form = AddressForm::kPlain;
  bool has_user = false;
  std::string_view user;      // in front of the authority's last '@', without it
  std::string_view host;      // as written
  bool has_port = false;      // a ':' ends the host
  std::string_view port;      // as written, without its ':'
  bool default_port = false;  // the port is empty or the scheme's default: the browser drops it
  std::string_view rest;      // behind the authority: path, query and fragment
  bool ipv4 = false;          // the host is four decimal numbers, as the browser writes them
  bool plain() const { return form == AddressForm::kPlain; }
};

// Reads an address as the browser reads an http, https or schemeless one.
AddressReading read_address(std::string_view address);

// Reads what stands behind "SCHEME://" (the address less its web scheme, as
// entries are compared with it) under scheme: its authority and the rest.
AddressReading read_authority(std::string_view text, Scheme scheme = Scheme::kHttp);

// Where the authority of text (read behind "//") ends, and where its user
// information ends (just behind the last '@'; 0 without one).
struct AuthorityBounds {
  std::size_t authority_end;
  std::size_t user_end;
};
AuthorityBounds authority_bounds(std::string_view text);

// The text that entries are compared with, for a plain reading, in two
// pieces: the user information and the host; then the port unless it is the
// scheme's default, and the rest. The pieces stand next to each other in
// the text read unless a default port lies between them.
struct ComparedText {
  std::string_view head;
  std::string_view tail;
  bool contiguous() const { return head.data() + head.size() == tail.data(); }
};
ComparedText compared_text(const AddressReading &reading);

// Whether host is four decimal numbers 0 to 255 without leading zeros: an
// IPv4 address as the browser writes it.
bool is_dotted_quad(std::string_view host);

// The origin that a browser given address contacts, as it writes it:
// "scheme://host" with a port that is not the scheme's default, scheme and
// host in lower case; "null" where it contacts no host (another scheme, an
// address it cannot read). The fullwidth forms of ASCII characters and the
// ideographic full stop are mapped to ASCII as the browser maps them; a
// host with any other character beyond ASCII is given as written (lower
// case, percent-decoded): the library does not map international names.
std::string origin_of(std::string_view address);

// True when origin_of gives the host as written rather than as the browser
// maps it (an international name, or an "xn--" label the browser checks).
bool origin_host_left_to_idna(std::string_view address);

// The reason, in a few words, why an address of this form goes remote.
const char *form_reason(AddressForm form);

}  // namespace fwhub
