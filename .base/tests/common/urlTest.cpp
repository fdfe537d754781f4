#include <gtest/gtest.h>

#include "common/httpClient.h"
#include "common/url.h"

namespace kelvo {
namespace {

struct ParseCase {
  const char* url;
  const char* error;
  const char* host;
  const char* port;
  const char* target;
};

TEST(HttpsUrl, SplitsAuthorityAndTarget) {
  const ParseCase cases[] = {
      {"http://example.org/", "only https:// URLs are supported", "", "", ""},
      {"HTTPS://example.org/", "only https:// URLs are supported", "", "", ""},
      {"ftp://example.org/", "only https:// URLs are supported", "", "", ""},
      {"https://", "URL has no host", "", "", ""},
      {"https:///path", "URL has no host", "", "", ""},
      {"https://:8443/", "URL has no host", "", "", ""},
      {"https://[]:8443/", "URL has no host", "", "", ""},
      {"https://[::1/", "invalid IPv6 host", "", "", ""},
      {"https://[::1]8443/", "invalid URL authority", "", "", ""},
      {"https://example.org", "", "example.org", "443", "/"},
      {"https://example.org?q=1", "", "example.org", "443", "/?q=1"},
      {"https://example.org#top", "", "example.org", "443", "/"},
      {"https://example.org/a/b?c=d#top", "", "example.org", "443", "/a/b?c=d"},
      {"https://example.org:8443/x", "", "example.org", "8443", "/x"},
      {"https://example.org:/x", "", "example.org", "443", "/x"},
      {"https://example.org/p:q", "", "example.org", "443", "/p:q"},
      {"https://[::1]:8443/v6", "", "::1", "8443", "/v6"},
      {"https://[::1]", "", "::1", "443", "/"},
      {"https://example.org:https/", "", "example.org", "https", "/"},
      {"https://example.org/a@b", "", "example.org", "443", "/a@b"},
      // Control characters and spaces would reach the request line and its headers.
      {"https://example.org/a\r\nX-Injected: yes", "invalid character in URL", "", "", ""},
      {"https://example.org/a b", "invalid character in URL", "", "", ""},
      {"https://example.org/a\tb", "invalid character in URL", "", "", ""},
      {"https://example.org/a\x7f", "invalid character in URL", "", "", ""},
      {"https://exam ple.org/", "invalid character in URL", "", "", ""},
      {"https://example.org/?q=\x01", "invalid character in URL", "", "", ""},
      // User information would otherwise become part of the host name.
      {"https://user@example.org/", "URL with user information is not supported", "", "", ""},
      {"https://user:secret@example.org:8443/x", "URL with user information is not supported", "",
       "", ""},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.url);
    ParsedUrl parsed;
    EXPECT_EQ(parseHttpsUrl(c.url, parsed), c.error);
    if (*c.error) continue;
    EXPECT_EQ(parsed.host, c.host);
    EXPECT_EQ(parsed.port, c.port);
    EXPECT_EQ(parsed.target, c.target);
  }
}

TEST(HttpsUrl, HostFieldAndOriginCarryPortAndBrackets) {
  EXPECT_EQ(hostField({"example.org", "443", "/"}), "example.org");
  EXPECT_EQ(hostField({"example.org", "8443", "/"}), "example.org:8443");
  EXPECT_EQ(hostField({"::1", "443", "/"}), "[::1]");
  EXPECT_EQ(hostField({"::1", "8443", "/"}), "[::1]:8443");
  EXPECT_EQ(httpsOrigin({"example.org", "443", "/x"}), "https://example.org");
  EXPECT_EQ(httpsOrigin({"::1", "8443", "/x"}), "https://[::1]:8443");
}

TEST(HttpsUrl, RedirectTargets) {
  const ParsedUrl current{"example.org", "8443", "/dir/page?q=1"};
  EXPECT_EQ(redirectUrl(current, "https://other.org/x"), "https://other.org/x");
  EXPECT_EQ(redirectUrl(current, "http://other.org/x"), "");
  EXPECT_EQ(redirectUrl(current, "/top?z"), "https://example.org:8443/top?z");
  EXPECT_EQ(redirectUrl(current, "next?z=2"), "https://example.org:8443/dir/next?z=2");
  EXPECT_EQ(redirectUrl({"example.org", "443", "/?a/b"}, "x"), "https://example.org/x");
  EXPECT_EQ(redirectUrl({"::1", "8443", "/a/b"}, "c"), "https://[::1]:8443/a/c");
  // A network-path reference names another host, on the same (secure) scheme.
  EXPECT_EQ(redirectUrl(current, "//other.org/x"), "https://other.org/x");
  EXPECT_EQ(redirectUrl(current, "//other.org:9443"), "https://other.org:9443");
  // Every redirect target parses back into the same origin.
  ParsedUrl parsed;
  EXPECT_EQ(parseHttpsUrl(redirectUrl({"::1", "8443", "/a/b"}, "/c"), parsed), "");
  EXPECT_EQ(parsed.host, "::1");
  EXPECT_EQ(parsed.port, "8443");
}

TEST(HttpsUrl, UrlEncodeKeepsUnreservedBytesOnly) {
  EXPECT_EQ(HttpClient::urlEncode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(HttpClient::urlEncode("a b/c"), "a%20b%2Fc");
  EXPECT_EQ(HttpClient::urlEncode("SELECT * WHERE x='1'&y=2"),
            "SELECT%20%2A%20WHERE%20x%3D%271%27%26y%3D2");
  EXPECT_EQ(HttpClient::urlEncode("\xc3\xa9"), "%C3%A9");
  EXPECT_EQ(HttpClient::urlEncode(std::string("\0\xff", 2)), "%00%FF");
  EXPECT_EQ(HttpClient::urlEncode(""), "");
}

}  // namespace
}  // namespace kelvo
