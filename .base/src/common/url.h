#pragma once
// https:// URLs as the HTTPS client uses them: split into host, port and request
// target, and the URL a redirect leads to. Pure functions; any thread.
#include <string>

namespace kelvo {

struct ParsedUrl {
  std::string host;    // an IPv6 literal without its brackets
  std::string port;    // "443" when the URL names none; not checked to be a number
  std::string target;  // starts with "/"; the fragment removed
};

// Splits an https:// URL. Returns an empty string on success, otherwise the reason
// ("only https:// URLs are supported", "invalid character in URL" for any byte up to
// 0x20 or 0x7F, "URL has no host", "URL with user information is not supported",
// "invalid IPv6 host", "invalid URL authority"); out is then unspecified.
std::string parseHttpsUrl(const std::string& url, ParsedUrl& out);

// "https://" and the host, with ":port" unless the port is 443; an IPv6 host in brackets.
std::string httpsOrigin(const ParsedUrl& url);

// The Host header field: the host, in brackets when IPv6, with ":port" unless it is 443.
std::string hostField(const ParsedUrl& url);

// Where a redirect's Location leads from the current URL: an https:// URL as is, a
// network-path reference ("//host/path") on https, a path from the same origin, or a
// relative reference against the current directory. Empty for an http:// Location,
// which is never followed. The result still goes through parseHttpsUrl.
std::string redirectUrl(const ParsedUrl& current, const std::string& location);

}  // namespace kelvo
