// The one reading of an address: what the browser reads from it, whether
// that is what its text says, and the origin it contacts. The origins below
// are those that node's WHATWG URL parser gives (with "http://" in front of
// an address without a scheme, as the browser puts it; "null" where it
// refuses the address).
#include <gtest/gtest.h>

#include <string>

#include "address.h"

namespace {

using fwhub::AddressForm;

// One address and what read_address is expected to find in it. The strings are compared field by
// field, so an empty string stands for a part the address lacks.
struct ReadingCase {
  const char *name;
  // Given as written; the fields below are parts of it, except for the host of "BlankInFront",
  // which keeps the blank it starts with.
  const char *address;
  // Which of AddressForm's verdicts the reading must give. kPlain is the only one the cases use
  // for text that the browser reads as written.
  AddressForm form;
  const char *user;
  const char *host;
  const char *port;
  // From the cases: true when the ':' has no digits behind it ("host.example:"), or when the port
  // is the scheme's own ("443" on https, also "0443"). "intranet:443" without a scheme stays
  // false, because such an address is read as http.
  bool default_port;
  const char *rest;
};

// Lets gtest print a failing parameter as its case name instead of the struct's raw bytes.
std::ostream &operator<<(std::ostream &out, const ReadingCase &c) { return out << c.name; }

// Worked examples. In "UserUpToLastAt", the user information reaches the last '@' of the
// authority, so "ann:p@ss" keeps its own '@' and the host is "host.example" with port 81. In
// "PortInUserInformation", the ":443" in front of the '@' belongs to the user, and the host is
// evil.net.
const ReadingCase kReadingCases[] = {
    {"HostOnly", "https://www.example.com", AddressForm::kPlain, "", "www.example.com", "", false,
     ""},
    {"UserUpToLastAt", "http://ann:p@ss@host.example:81/x?q#f", AddressForm::kPlain, "ann:p@ss",
     "host.example", "81", false, "/x?q#f"},
    {"Schemeless", "ann@www.example.com/mail", AddressForm::kPlain, "ann", "www.example.com", "",
     false, "/mail"},
    {"SchemelessHostAndPort", "intranet:8080/x", AddressForm::kPlain, "", "intranet", "8080", false,
     "/x"},
    {"PortInUserInformation", "www.example.com:443@evil.net/", AddressForm::kPlain,
     "www.example.com:443", "evil.net", "", false, "/"},
    {"HttpsDefaultPort", "https://wiki.acme-corp.example:443/x", AddressForm::kPlain, "",
     "wiki.acme-corp.example", "443", true, "/x"},
    {"HttpDefaultPort", "http://intranet:80", AddressForm::kPlain, "", "intranet", "80", true, ""},
    {"HttpsPortEightyIsNoDefault", "https://intranet:80/", AddressForm::kPlain, "", "intranet",
     "80", false, "/"},
    {"SchemelessReadAsHttp", "intranet:443/", AddressForm::kPlain, "", "intranet", "443", false,
     "/"},
    {"BracketedHost", "http://[2001:db8::1]:8080/", AddressForm::kPlain, "", "[2001:db8::1]",
     "8080", false, "/"},
    {"IPv6NotInShortForm", "http://[0:0::1]/", AddressForm::kHost, "", "[0:0::1]", "", false, "/"},
    {"ThreeSlashes", "https:///evil.net/", AddressForm::kSlashes, "", "evil.net", "", false, "/"},
    {"OneSlash", "http:/app/x", AddressForm::kSlashes, "", "app", "", false, "/x"},
    {"NoSlash", "https:app/x", AddressForm::kSlashes, "", "app", "", false, "/x"},
    {"Backslashes", "https:\\\\evil.net\\app\\x", AddressForm::kSlashes, "", "evil.net", "", false,
     "\\app\\x"},
    {"SlashAndBackslash", "https:/\\evil.net/", AddressForm::kSlashes, "", "evil.net", "", false,
     "/"},
    {"SchemelessLeadingSlashes", "//evil.net/", AddressForm::kSlashes, "", "evil.net", "", false,
     "/"},
    {"BackslashInPath", "https://www.example.com/app\\x", AddressForm::kBackslash, "",
     "www.example.com", "", false, "/app\\x"},
    {"BackslashInQueryIsKept", "https://www.example.com/app?x\\y", AddressForm::kPlain, "",
     "www.example.com", "", false, "/app?x\\y"},
    {"DotSegment", "https://www.example.com/app/../admin", AddressForm::kDotSegment, "",
     "www.example.com", "", false, "/app/../admin"},
    {"EncodedDotSegment", "https://www.example.com/app/%2E%2e/admin", AddressForm::kDotSegment, "",
     "www.example.com", "", false, "/app/%2E%2e/admin"},
    {"DotsInANameAreNoSegment", "https://www.example.com/a..b/.x", AddressForm::kPlain, "",
     "www.example.com", "", false, "/a..b/.x"},
    {"TabInside", "https:/\t/127.0.0.6/x", AddressForm::kTabOrLineBreak, "", "\t", "", false,
     "/127.0.0.6/x"},
    {"LineFeedInPath", "https://www.example.com/a\nb", AddressForm::kTabOrLineBreak, "",
     "www.example.com", "", false, "/a\nb"},
    {"BlankInFront", " https://www.example.com/", AddressForm::kSurrounded, "", " https", "", true,
     "//www.example.com/"},
    {"BlankBehind", "https://www.example.com/ ", AddressForm::kSurrounded, "", "www.example.com",
     "", false, "/ "},
    {"EmptyHost", "http://", AddressForm::kEmptyHost, "", "", "", false, ""},
    {"EmptyHostWithPort", "http://:80/x", AddressForm::kEmptyHost, "", "", "80", true, "/x"},
    {"PercentInHost", "http://www.ex%41mple.com/", AddressForm::kHost, "", "www.ex%41mple.com", "",
     false, "/"},
    {"IPv4InAnotherForm", "http://0x0a.1.2.3/", AddressForm::kHost, "", "0x0a.1.2.3", "", false,
     "/"},
    {"EmptyPortIsNone", "http://host.example:/x", AddressForm::kPlain, "", "host.example", "", true,
     "/x"},
    {"PortWithLeadingZero", "https://x.example:0443/", AddressForm::kPort, "", "x.example", "0443",
     true, "/"},
    {"PortOutOfRange", "http://x.example:65536/", AddressForm::kPort, "", "x.example", "65536",
     false, "/"},
    {"OtherScheme", "ftp://x.example/", AddressForm::kOtherScheme, "", "x.example", "", false, "/"},
    {"NoHostScheme", "mailto:ann@example.com", AddressForm::kOtherScheme, "", "", "", false,
     "ann@example.com"},
    {"UnknownSchemeIsAHost", "foo://evil.net", AddressForm::kPlain, "", "foo", "", true,
     "//evil.net"},
};

// No state of its own: each test gets its case only through GetParam.
class ReadingTest : public testing::TestWithParam<ReadingCase> {};

// One expectation per field, so a failure names the part that was read differently and the later
// fields are still checked.
TEST_P(ReadingTest, ReadsAsTheBrowser) {
  const ReadingCase &c = GetParam();
  const fwhub::AddressReading r = fwhub::read_address(c.address);
  EXPECT_EQ(r.form, c.form);
  EXPECT_EQ(r.user, c.user);
  EXPECT_EQ(r.host, c.host);
  EXPECT_EQ(r.port, c.port);
  EXPECT_EQ(r.default_port, c.default_port);
  EXPECT_EQ(r.rest, c.rest);
}

// gtest takes the case name as the test's name. That is why each name in the table is unique and
// made only of letters and digits.
INSTANTIATE_TEST_SUITE_P(All, ReadingTest, testing::ValuesIn(kReadingCases),
                         [](const auto &info) { return std::string(info.param.name); });

// What entries are compared with: the address less its scheme and less a
// default port.
TEST(ComparedText, DropsTheDefaultPortOnly) {
  // The compared text comes in two parts, head and tail, because cutting out a default port leaves
  // a gap. Joining them gives the text that entries are compared with.
  const auto compared = [](const char *address) {
    const fwhub::ComparedText text = fwhub::compared_text(fwhub::read_address(address));
    return std::string(text.head) + std::string(text.tail);
  };
  EXPECT_EQ(compared("https://ann@wiki.example:443/x?y"), "ann@wiki.example/x?y");
  EXPECT_EQ(compared("http://wiki.example:80"), "wiki.example");
  // 80 is only http's default, so on https the port stays in the text.
  EXPECT_EQ(compared("https://wiki.example:80/x"), "wiki.example:80/x");
  // Without a scheme the address is read as http, and 8080 is not http's default.
  EXPECT_EQ(compared("wiki.example:8080/x"), "wiki.example:8080/x");
  // An empty port is dropped together with its ':'.
  EXPECT_EQ(compared("http://wiki.example:/x"), "wiki.example/x");
  // With no port removed there is no gap: contiguous() is true. Dropping ":443" splits the text,
  // so it is false.
  EXPECT_TRUE(fwhub::compared_text(fwhub::read_address("https://a.example:8443/")).contiguous());
  EXPECT_FALSE(fwhub::compared_text(fwhub::read_address("https://a.example:443/")).contiguous());
}

// An address and the origin that the browser contacts for it, or "null" where it refuses the
// address.
struct OriginCase {
  const char *name;
  const char *address;
  const char *origin;
};

std::ostream &operator<<(std::ostream &out, const OriginCase &c) { return out << c.name; }

// Worked examples: 167772163 is 10·16777216 + 3, giving 10.0.0.3. "0x0a" is hex for 10, and "03"
// is octal for 3. "09" is no valid octal number, so the browser refuses the address. In
// "DefaultPortWithZeros", 00443 is read as 443 and dropped as https's default.
const OriginCase kOriginCases[] = {
    {"HostOnly", "https://www.example.com", "https://www.example.com"},
    {"PortKept", "https://www.example.com:8443/a?b#c", "https://www.example.com:8443"},
    {"NeverUserInformation", "http://ann:p@ss@host.example:81/", "http://host.example:81"},
    {"EmptyPortIsNone", "http://host.example:/x", "http://host.example"},
    {"PortNotDigits", "http://host.example:x1/", "null"},
    {"IPv6Folded", "http://[2001:DB8::1]:8080/", "http://[2001:db8::1]:8080"},
    {"IPv6ShortForm", "http://[0:0::1]/", "http://[::1]"},
    {"IPv6OneZeroNotCompressed", "http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]"},
    {"IPv6WithIPv4", "http://[::ffff:10.1.2.3]/", "http://[::ffff:a01:203]"},
    {"BackslashEndsHost", "https://evil.example\\@good.example/", "https://evil.example"},
    {"QueryEndsHost", "https://a.example?@b.example", "https://a.example"},
    {"Schemeless", "www.example.com/path", "http://www.example.com"},
    {"SchemelessPort", "intranet:8080/x", "http://intranet:8080"},
    {"SchemelessUser", "ann@www.example.com/", "http://www.example.com"},
    {"PortInUserInformation", "www.example.com:443@evil.net/", "http://evil.net"},
    {"Mailto", "mailto:ann@example.com", "null"},
    {"File", "file:///home/ann/notes.txt", "null"},
    {"Javascript", "javascript:alert(1)", "null"},
    {"UnknownSchemeIsAHost", "svn+ssh://repo.example/trunk", "http://svn+ssh"},
    {"Empty", "", "null"},
    {"HttpsDefaultPort", "https://wiki.acme-corp.example:443/x", "https://wiki.acme-corp.example"},
    {"HttpDefaultPort", "http://x.example:80", "http://x.example"},
    {"OtherPort", "https://x.example:80", "https://x.example:80"},
    {"DefaultPortWithZeros", "https://ex.com:00443/", "https://ex.com"},
    {"PortOutOfRange", "http://x.example:65536/", "null"},
    {"ThreeSlashes", "http:///evil.net/", "http://evil.net"},
    {"Backslashes", "https:\\\\evil.net\\app\\x", "https://evil.net"},
    {"TabInSlashes", "https:/\t/127.0.0.6/x", "https://127.0.0.6"},
    {"BlanksAround", " http://x.example/\n", "http://x.example"},
    {"HexIPv4", "http://0x0a.1.2.3/", "http://10.1.2.3"},
    {"OneNumberIPv4", "http://167772163/", "http://10.0.0.3"},
    {"OctalIPv4", "http://10.1.2.03/", "http://10.1.2.3"},
    {"FiveNumbers", "http://1.2.3.4.5/", "null"},
    {"BadOctal", "http://09.1.2.3/", "null"},
    {"EndsInHexNumber", "http://foo.0x/", "null"},
    {"PercentDecoded", "http://www.ex%41mple.com/", "http://www.example.com"},
    {"EncodedSlash", "http://exa%2fmple.com/", "null"},
    {"EmptyHost", "http://", "null"},
    {"EmptyLabels", "http://a..b/", "http://a..b"},
    {"TrailingDotKept", "HTTP://EXAMPLE.COM.", "http://example.com."},
    {"WebSocket", "ws://Example.com:80/", "ws://example.com"},
    {"Ftp", "ftp://x.example:21/", "ftp://x.example"},
    {"UnknownSchemeWithSlashes", "foo://evil.net", "http://foo"},
    {"UserBeforeColon", "google.com:1@x", "http://x"},
    // Fullwidth forms and the ideographic full stop are ASCII to the browser.
    {"FullwidthDots",
     "http://www\xE3\x80\x82google\xEF\xBC\x8E"
     "com\xEF\xBD\xA1x/",
     "http://www.google.com.x"},
    {"FullwidthLetters",
     "http://\xEF\xBC\xA5\xEF\xBC\xB8"
     "ample.com/",
     "http://example.com"},
    {"FullwidthSlashRefused",
     "http://a\xEF\xBC\x8F"
     "b/",
     "null"},
    {"SmallCommercialAtRefused",
     "http://a\xEF\xB9\xAB"
     "b/",
     "null"},
    {"FullwidthNumbersAreIPv4", "http://\xEF\xBC\x91\xEF\xBC\x90.1.2.3/", "http://10.1.2.3"},
};

class OriginTest : public testing::TestWithParam<OriginCase> {};

// Compares with the whole expected origin, "null" included.
TEST_P(OriginTest, IsTheBrowsers) {
  const OriginCase &c = GetParam();
  EXPECT_EQ(fwhub::origin_of(c.address), c.origin);
  // Every host in the table ends up ASCII once read, including the fullwidth forms, so none is
  // left for international-name processing.
  EXPECT_FALSE(fwhub::origin_host_left_to_idna(c.address));
}

INSTANTIATE_TEST_SUITE_P(All, OriginTest, testing::ValuesIn(kOriginCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A non-ASCII host is given back with its ASCII letters folded to lower case and its other bytes
// as written.
TEST(Origin, InternationalNamesAreGivenAsWritten) {
  EXPECT_EQ(fwhub::origin_of("https://B\xc3\xbc"
                             "cher.example/"),
            "https://b\xc3\xbc"
            "cher.example");
  // A percent-encoded non-ASCII host, and a host with a label beginning with "xn--", are both
  // reported as left to international-name processing. The test checks only that flag for them,
  // not the origin.
  EXPECT_TRUE(fwhub::origin_host_left_to_idna("https://b%C3%BCcher.example/"));
  EXPECT_TRUE(fwhub::origin_host_left_to_idna("http://xn--bcher-kva.example/"));
}

}  // namespace
