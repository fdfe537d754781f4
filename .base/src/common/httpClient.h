#pragma once
// HttpClient: HTTPS GET requests served by one network thread ("http"). Owns the event
// loop, the TLS context with its trust store and the set of running requests.
// get and cancel may be called from any thread; every request ends exactly once with
// one HttpResponse, handed to its callback as a task posted to the client's callback
// queue. Requests still running when the client is destroyed end without a callback.
// Plain http:// is refused, also in redirects; peers are always verified.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvo {

class ThreadQueue;

struct HttpOptions {
  int64_t timeoutMs = 0;      // the whole request, redirects included; <= 0 means 30000
  uint64_t bodyLimit = 0;     // largest body accepted; 0 means 32 MiB
  uint64_t maxRedirects = 0;  // redirects followed; 0 follows none
  // Received and total bytes (total 0 when unknown), posted to the callback queue at
  // most every 0.25 s and once more when the body is complete, always before the callback.
  std::function<void(uint64_t received, uint64_t total)> progress;
};

struct HttpResponse {
  bool ok = false;         // the final status is 200-299
  bool cancelled = false;  // ended by cancel(); error is then "cancelled"
  int32_t status = 0;      // the final status, the redirect status of a failed redirect, or 0
  std::string body;        // the final response's body, also for statuses other than 2xx
  std::string error;       // empty when ok
};

// A running request's handle. cancel may be called from any thread, any number of
// times; once the request has ended (or the client is gone) it does nothing. Releasing
// the handle does not cancel the request.
class HttpRequest {
public:
  virtual ~HttpRequest() = default;
  virtual void cancel() = 0;
};

class HttpClient {
public:
  using Callback = std::function<void(HttpResponse)>;

  // Trusts the system's root certificates. Throws std::runtime_error
  // "OpenSSL certificate store is unavailable" or "cannot load root certificates".
  explicit HttpClient(ThreadQueue& callbacks);
  // Trusts extraRoots (DER) beside the system's: for servers with a private CA.
  HttpClient(ThreadQueue& callbacks, const std::vector<std::vector<uint8_t>>& extraRoots);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Starts a GET and returns at once; never throws for a bad URL (the response says why).
  std::shared_ptr<HttpRequest> get(const std::string& url, Callback callback, HttpOptions options);

  // Percent-encodes every byte but A-Z a-z 0-9 - . _ ~ as "%XX" (upper-case hex).
  static std::string urlEncode(const std::string& text);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvo
