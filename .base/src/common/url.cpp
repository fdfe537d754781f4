#include "common/url.h"

namespace kelvo {

namespace {

bool startsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// The host as written in an authority: IPv6 literals (the only hosts with a ':') in brackets.
std::string authorityHost(const std::string& host) {
  return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

}  // namespace

std::string parseHttpsUrl(const std::string& url, ParsedUrl& out) {
  static constexpr const char* kScheme = "https://";
  if (!startsWith(url, kScheme)) return "only https:// URLs are supported";
  // Copied into the request line and the Host field as they are, a space or a
  // control character would split them or add header lines.
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return "invalid character in URL";
  }
  const size_t begin = std::char_traits<char>::length(kScheme);
  const size_t end = url.find_first_of("/?#", begin);
  const std::string authority = url.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  if (authority.empty()) return "URL has no host";
  // "user@host" would otherwise be taken whole as the host name.
  if (authority.find('@') != std::string::npos) return "URL with user information is not supported";

  std::string host;
  std::string port;
  if (authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return "invalid IPv6 host";
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return "invalid URL authority";
      port = authority.substr(close + 2);
    }
  } else {
    const size_t colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
  }
  if (host.empty()) return "URL has no host";
  if (port.empty()) port = "443";

  std::string target = "/";
  if (end != std::string::npos) {
    target = url.substr(end);
    const size_t fragment = target.find('#');
    if (fragment != std::string::npos) target.erase(fragment);
    if (target.empty() || target[0] == '?') target.insert(0, "/");
  }
  out.host = std::move(host);
  out.port = std::move(port);
  out.target = std::move(target);
  return {};
}

std::string hostField(const ParsedUrl& url) {
  std::string field = authorityHost(url.host);
  if (url.port != "443") field += ":" + url.port;
  return field;
}

std::string httpsOrigin(const ParsedUrl& url) { return "https://" + hostField(url); }

std::string redirectUrl(const ParsedUrl& current, const std::string& location) {
  if (startsWith(location, "https://")) return location;
  if (startsWith(location, "http://")) return {};
  // A network-path reference ("//host/path") names another host on this scheme.
  if (startsWith(location, "//")) return "https:" + location;
  if (startsWith(location, "/")) return httpsOrigin(current) + location;
  std::string directory = current.target.substr(0, current.target.find('?'));
  const size_t slash = directory.rfind('/');
  directory = slash == std::string::npos ? "/" : directory.substr(0, slash + 1);
  return httpsOrigin(current) + directory + location;
}

}  // namespace kelvo
